// The info, functions, disasm and refs commands, run as the program: their reports on one fixed test
// program, and their failures.
#include "common/files.h"
#include "common/tests/test_support.h"
#include "host/process.h"
#include "recomp/commands/discovery_summary.h"
#include "recomp/commands/tests/command_runs.h"
#include "recomp/tests/test_elf.h"

#include <gtest/gtest.h>

namespace {

using namespace qor;
using namespace qor::testing;

TEST(Commands, ReportsOfTheTestProgram) {
    struct Case {
        std::vector<std::string> args;
        const char* golden;
    } cases[] = {
        {{"info", report_elf}, "info.txt"},
        {{"functions", report_elf}, "functions.txt"},
        {{"disasm", report_elf, "100000", "80"}, "disasm.txt"}, // runs past the end of the file data
        {{"refs", report_elf, "str:hello", "10010C", "1000E8", "str:lo"}, "refs.txt"},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.golden;
        expect_golden(c.golden, r.output);
    }
}

TEST(Commands, FunctionsWritesItsListAtomically) {
    const std::filesystem::path out = temp_folder("list") / "functions.tsv";
    write_file(out, std::string_view("an older list\n"));
    const host::ProcessResult r = qorrecomp({"functions", report_elf, "--out", out.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, golden("functions.txt") + "wrote 5 functions to " + out.string() + "\n");
    const std::vector<std::uint8_t> written = read_file(out, 1 << 20);
    EXPECT_EQ(std::string(written.begin(), written.end()), golden("functions.tsv"));
}

TEST(Commands, FunctionsListWithoutFunctions) {
    // Only zero words and an entry outside the code: discovery finds no function.
    const std::filesystem::path folder = temp_folder("empty");
    const std::vector<std::uint8_t> elf = build_elf(0x00200000, {{0x00100000, {0, 0, 0, 0}}});
    write_file(folder / "empty.elf", elf);
    const host::ProcessResult r =
        qorrecomp({"functions", (folder / "empty.elf").string(), "--out", (folder / "f.tsv").string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("functions: 0 (direct jumps classified in 1 rounds)\n"), std::string::npos)
        << r.output;
    const std::vector<std::uint8_t> written = read_file(folder / "f.tsv", 1 << 20);
    EXPECT_EQ(std::string(written.begin(), written.end()),
              "start\tend\torigin\tinstructions\tindirect_jumps\n");
}

TEST(Commands, DisasmEdges) {
    struct Case {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {{"disasm", report_elf, "100000", "0"}, ""},
        // Off a word boundary no word has flags.
        {{"disasm", report_elf, "100002", "2"},
         "00100002  81003C1C  -     lb zero, 15388(t0)\n00100006  FFF0279C  -     sd s0, 10140(ra)\n"},
        {{"disasm", report_elf, "FFFFFFFC", "3"}, "FFFFFFFC  (not part of the program's file data)\n"},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[2];
        EXPECT_EQ(r.output, c.output) << c.args[2];
    }
}

TEST(Commands, FailuresExit3WithAnErrorLine) {
    const std::filesystem::path folder = temp_folder("failures");
    write_file(folder / "not-an-elf", std::string_view("text"));
    write_file(folder / "blocker", std::string_view("a file where a folder should be"));
    // A data section that lies outside the program's file data.
    const std::vector<TestSection> sections = {{".data", 1, 3, 0x00300000, 16}};
    write_file(folder / "hollow.elf", build_elf(0x00100000, {{0x00100000, {0x03E00008, 0}}}, sections));
    const std::string missing = (folder / "missing.elf").string();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"info", missing}, "cannot open '" + missing + "' for reading: No such file or directory (error 2)"},
        {{"disasm", (folder / "not-an-elf").string(), "100000"},
         "ELF: the file is only 4 bytes, smaller than an ELF header"},
        {{"refs", report_elf, "str:"}, "'str:' needs the text to look for after the colon"},
        {{"refs", report_elf, "str:absent"}, "nothing to look for (no such string in the data sections?)"},
        {{"refs", report_elf, "10000g"}, "'10000g' is not a hexadecimal address"},
        {{"refs", report_elf, "str:hello", "x"}, "invalid stoul argument"},
        {{"refs", (folder / "hollow.elf").string(), "str:a"},
         "ELF: address range 00300000+16 is not initialised data of the program"},
        {{"functions", report_elf, "--out", (folder / "blocker" / "f.tsv").string()},
         "cannot create folder '" + (folder / "blocker").string() + "': Not a directory (error 20)"},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        EXPECT_EQ(r.exit_code, 3) << c.error;
        // Whatever a command printed before the failure, the error line comes last.
        const std::string line = "error: " + c.error + "\n";
        EXPECT_TRUE(r.output.ends_with(line)) << r.output;
    }
}

TEST(Commands, Percent) {
    EXPECT_EQ(percent(0, 0), 0.0);
    EXPECT_EQ(percent(5, 0), 0.0);
    EXPECT_EQ(percent(1, 4), 25.0);
    EXPECT_EQ(percent(3, 3), 100.0);
}

} // namespace
