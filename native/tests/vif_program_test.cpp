// A packaged C program that starts a VIF1 chain and a GIF chain from its data, run in the fixture
// runtime: the report counts what VIF1, VU1 and the GIF did. The microprogram start runs without
// translated microcode when the program's .vutext does not hold the upload, and on the package's
// translation of it when it does.
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using qor::testing::lines_of;

bool has_line(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Once with microcode the package does not know (the MPG is not in .vutext), once with microcode it
// translated from .vutext.
struct VifRun {
    const char* name;
    const char* program;
    std::vector<std::string> vu1_lines;
    int codes; // the translated upload is longer, and two fewer NOPs pad the chain
};

void check_vif_run(const VifRun& run) {
    const std::filesystem::path work = qor::testing::fresh_folder("vif_program");
    qor::testing::package_program(QOR_RECOMPILER, run.program, work / "qorcode.so");
    const qor::testing::FixtureRun r = qor::testing::run_fixture(
        QOR_FIXTURE_RUNTIME, run.program, work / "qorcode.so", work, {"--seconds", "20"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> expected = {
        "Stopped: the game called Exit(3)",
        "  VIF1: 0 commands continued across DMA transfers, 0 bytes still waiting",
        "  GIF: 2 tags, 0 image bytes, 0 PRIM writes, 1 vertices (1 kicks)",
        "    GS reg 01: 1 writes, last 0000000040302010",
        "    GS reg 05: 1 writes, last 0000030002000100",
        "    GS reg 4C: 1 writes, last 0000000000001234",
    };
    expected.insert(expected.end(), run.vu1_lines.begin(), run.vu1_lines.end());
    for (const std::string& line : expected)
        EXPECT_TRUE(has_line(r.log, line)) << line << "\n" << r.log;
    EXPECT_EQ(r.log.find("vu1: no translated microcode") != std::string::npos, run.vu1_lines.size() == 2)
        << r.log;
    const std::vector<std::string> report = qor::testing::report_section(r.log);
    EXPECT_EQ(std::count_if(report.begin(), report.end(),
                            [](const std::string& l) { return l.starts_with("    GS reg "); }),
              3);
    // The VIF1 interrupt is raised and waits for a handler; the vertical blanks may be raised too.
    const std::regex vif1_line(
        fmt::format("  VIF1: {} codes, 1 interrupts requested, 1 VU1 starts \\(not run\\), mark 4242; INTC "
                    "stat ([0-9A-F]{{4}}) mask 0000 pending 0020; disc reads 0",
                    run.codes));
    std::smatch m;
    const auto line = std::find_if(report.begin(), report.end(),
                                   [&](const std::string& l) { return std::regex_match(l, m, vif1_line); });
    ASSERT_NE(line, report.end()) << r.log;
    EXPECT_NE(std::stoul(m[1].str(), nullptr, 16) & 0x20, 0u) << *line;
}

TEST(VifProgram, TheReportCountsVif1Vu1AndGifWork) {
    const VifRun runs[] = {
        {"microcode outside the executable's images",
         QOR_VIF_ELF,
         {"vu1: no translated microcode at 0000 (microprogram not among the executable's images)",
          "  VU1: 1 runs, 0 translated calls, 1 without translated microcode, 0 XGKICKs"},
         10},
        {"translated microcode",
         QOR_VIF_TRANSLATED_ELF,
         {"  VU1: 1 runs, 1 translated calls, 0 without translated microcode, 0 XGKICKs"},
         8},
    };
    for (const VifRun& run : runs) {
        SCOPED_TRACE(run.name);
        check_vif_run(run);
    }
}

} // namespace
