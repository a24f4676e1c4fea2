// Whole runs of the fixture runtime, each in a folder of its own: how a run ends, its end-of-run report
// and debug files, the watchdog and the sampling profiler.
#include "host/process.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"
#include "native/tests/test_package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace {

using qor::testing::file_text;
using qor::testing::FixtureRun;
using qor::testing::lines_match;
using qor::testing::lines_of;
using qor::testing::report_section;
using qor::testing::TestFunction;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t entry = 0x00100000;
constexpr std::uint32_t other = 0x00100100;
constexpr std::uint32_t exit_syscall = 0x00100008; // of the program (native/tests/programs/stops.s)
constexpr std::uint32_t result_area = 0x00180000;
constexpr int v1 = 3, a0 = 4;
// About a millisecond of work per call.
constexpr std::uint64_t hot_loop = 3'000'000;

struct Kind {
    const char* name;
    std::vector<TestFunction> functions;
};

// What each library makes of the program.
const Kind kinds[] = {
    {"result",
     {{.address = entry,
       .next_pc = exit_syscall,
       .set_registers = {{v1, 4}, {a0, 7}},
       .ram_stores = {{result_area, 0xC0FFEE01}, {result_area + 4, 7}}}}},
    {"spins", {{.address = entry, .next_pc = entry}}},
    {"never_returns", {{.address = entry, .busy_iterations = std::numeric_limits<std::uint64_t>::max()}}},
    {"hot",
     {{.address = entry, .next_pc = other, .busy_iterations = hot_loop},
      {.address = other, .next_pc = entry}}},
    {"deep", {{.address = entry, .next_pc = entry, .busy_iterations = hot_loop, .busy_stack_bytes = 2048}}},
};

std::uint32_t word_at(const std::string& ram, std::uint32_t address) {
    std::uint32_t w = 0;
    std::memcpy(&w, ram.data() + address, 4);
    return w;
}

// The report of a run that called Exit(7), from its "---" on.
const std::vector<std::string> exit_report = {
    "---",
    "Stopped: the game called Exit\\(7\\)",
    "Ran [0-9]+\\.[0-9] s: [0-9]+ refreshes, 2 entries into native game code, 1 kernel calls, 0 I/O calls",
    "  distinct entry places: 1; most entered:",
    "    00100000: 1",
    "  VIF1: 0 codes, 0 interrupts requested, 0 VU1 starts \\(not run\\), mark 0000; INTC stat 0000 mask "
    "0000 "
    "pending 0000; disc reads 0",
    "  VIF1: 0 commands continued across DMA transfers, 0 bytes still waiting",
    "  VU1: 0 runs, 0 translated calls, 0 without translated microcode, 0 XGKICKs",
    "GS event registers, last activity \\(F FINISH written, W CSR write, R CSR read, M IMR\\):",
    "  GS: 0 frames shown, 0 triangles, 0 sprites, 0 pixels \\(0 textured\\), 0 transfers \\(0 bytes\\), 0 "
    "unsupported",
    "  GIF: 0 tags, 0 image bytes, 0 PRIM writes, 0 vertices \\(0 kicks\\)",
    "  thread 1: status 16, priority 1, at 0010000C \\(called from FFFFFFF0\\)",
};

// The report of a run that spun at its entry until the time limit.
std::vector<std::string> time_limit_report(int seconds) {
    std::vector<std::string> r = exit_report;
    r[1] = "Stopped: time limit of the run \\(" + std::to_string(seconds) + " s\\) reached";
    r[2] =
        "Ran [0-9]+\\.[0-9] s: [0-9]+ refreshes, [0-9]+ entries into native game code, 0 kernel calls, 0 I/O "
        "calls";
    r[4] = "    00100000: [0-9]+";
    r.back() = "  thread 1: status 2, priority 1, at 00100000 \\(called from FFFFFFF0\\)"; // yielded, ready
    return r;
}

class ReportRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        libraries = qor::testing::fresh_folder("report_runs");
        const qor::Digest digest = qor::testing::digest_of_file(QOR_STOPS_ELF);
        for (const Kind& k : kinds) {
            qor::testing::TestPackage p;
            p.functions = k.functions;
            p.program_digest = digest;
            qor::testing::write_test_package(p, libraries / k.name / "qorcode.so");
        }
    }
    void SetUp() override { work = qor::testing::fresh_folder("report_run"); }

    // A run in the work folder with the environment switches set for it alone.
    FixtureRun run(const std::string& kind, const std::vector<std::string>& options = {},
                   const std::vector<std::pair<const char*, const char*>>& environment = {}) {
        for (auto [name, value] : environment)
            ::setenv(name, value, 1);
        FixtureRun r = qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, QOR_STOPS_ELF,
                                                 libraries / kind / "qorcode.so", work, options);
        for (auto [name, value] : environment)
            ::unsetenv(name);
        return r;
    }
    fs::path debug_folder() const { return work / ".cache" / "native"; }
    void make_debug_folder() const { fs::create_directories(debug_folder()); }

    static inline fs::path libraries;
    fs::path work;
};

TEST_F(ReportRun, ReportLinesInTheirOrderAndTheRamOfTheProgram) {
    make_debug_folder();
    FixtureRun r = run("result", {}, {{"QOR_DUMP_RAM", "1"}, {"QOR_LOG_WAITS", "1"}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> expected = exit_report;
    expected.insert(expected.begin() + 3, "GS waits: the GS is not available in this build yet");
    EXPECT_TRUE(lines_match(report_section(r.output), expected)) << r.output;
    EXPECT_EQ(r.log, r.output);

    // The debug files follow the working folder, not the runtime's.
    EXPECT_FALSE(fs::exists(work / "bin" / ".cache"));
    EXPECT_EQ(file_text(debug_folder() / "entries.txt"), "00100000\t1\n");
    EXPECT_FALSE(fs::exists(debug_folder() / "functions.txt"));
    const std::string ram = file_text(debug_folder() / "ee-ram.bin");
    ASSERT_EQ(ram.size(), 0x2000000u);
    EXPECT_EQ(word_at(ram, result_area), 0xC0FFEE01u); // stored by the translated code
    EXPECT_EQ(word_at(ram, result_area + 4), 7u);
    EXPECT_EQ(word_at(ram, entry), 0x24030004u); // the program's own first word: li $3, 4
}

TEST_F(ReportRun, WithoutTheDebugFolderNothingIsWrittenOrSaid) {
    FixtureRun without = run("result", {}, {{"QOR_DUMP_RAM", "1"}});
    EXPECT_EQ(without.exit_code, 0);
    EXPECT_TRUE(lines_match(report_section(without.output), exit_report)) << without.output;
    EXPECT_FALSE(fs::exists(work / ".cache"));
    EXPECT_FALSE(fs::exists(work / "bin" / ".cache"));
}

TEST_F(ReportRun, WatchdogEndsARunStuckInGameCode) {
    const auto start = Clock::now();
    FixtureRun r = run("never_returns", {"--seconds", "2"});
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.exit_code, 4) << r.output;
    EXPECT_GE(took, std::chrono::seconds(5)); // the limit and the 3 s of grace
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(
        lines_match(report_section(r.output),
                    {"---", "Stopped by the watchdog: game code did not return to the runtime. Thread 1, "
                            "last entered at 00100000, return address FFFFFFF0, stack 00000000; [0-9]+ "
                            "refreshes, 1 entries, 0 kernel calls"}))
        << r.output;
    EXPECT_EQ(r.log, r.output); // written to the log before the process ended
}

TEST_F(ReportRun, LoopingProgramStopsAtTheTimeLimit) {
    const auto start = Clock::now();
    FixtureRun r = run("spins", {"--seconds", "2"});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)); // well before the watchdog
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(lines_match(report_section(r.output), time_limit_report(2))) << r.output;
}

TEST_F(ReportRun, NormalEndWhileTheWatchdogWaits) {
    FixtureRun r = run("result", {"--seconds", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(lines_match(report_section(r.output), exit_report)) << r.output;
}

// The report stalls on a debug file that is a pipe until the watchdog's time has long passed.
TEST_F(ReportRun, WatchdogNeverEndsARunThatIsWritingItsReport) {
    make_debug_folder();
    const fs::path pipe = debug_folder() / "entries.txt";
    ASSERT_EQ(host::run_process("/usr/bin/mkfifo", {pipe.string()}).exit_code, 0);
    const auto start = Clock::now();
    std::atomic<bool> ended{false};
    FixtureRun r;
    std::thread runtime([&] {
        r = run("spins", {"--seconds", "1"});
        ended = true;
    });
    std::this_thread::sleep_until(start + std::chrono::milliseconds(5500)); // the watchdog woke at 4 s
    std::string entries;
    if (!ended)
        entries = file_text(pipe); // lets the report go on
    runtime.join();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(std::regex_match(entries, std::regex("00100000\t[0-9]+\n"))) << entries;
    EXPECT_TRUE(lines_match(report_section(r.output), time_limit_report(1))) << r.output;
}

TEST_F(ReportRun, SamplingNamesTheHottestGameFunctionByItsStart) {
    FixtureRun r = run("hot", {"--seconds", "1.5"}, {{"QOR_SAMPLE", "0.05"}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> report = report_section(r.output);
    ASSERT_GE(report.size(), 5u) << r.output;
    std::smatch m;
    // Right after the "Ran" line: the main thread's group, its hottest place first.
    ASSERT_TRUE(std::regex_match(
        report[3], m,
        std::regex(
            "profile: game threads: ([0-9]+) samples \\(1 ms apart, all threads of the group together\\)")))
        << r.output;
    EXPECT_GT(std::stoul(m[1]), 200u);
    ASSERT_TRUE(std::regex_match(report[4], m,
                                 std::regex("profile: game +([0-9.]+)%  game 00100000 <- "
                                            "qor::run_guest\\(qor::GuestContext&\\)")))
        << r.output;
    EXPECT_GT(std::stod(m[1]), 50.0);
}

TEST_F(ReportRun, GameCodeDeepInItsFrameHasNoCaller) {
    FixtureRun r = run("deep", {"--seconds", "1"}, {{"QOR_SAMPLE", "0.05"}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> report = report_section(r.output);
    ASSERT_GE(report.size(), 5u) << r.output;
    EXPECT_TRUE(std::regex_match(report[4], std::regex("profile: game +[0-9.]+%  game 00100000")))
        << r.output;
}

TEST_F(ReportRun, SamplingFromSecondZeroNeverSamples) {
    FixtureRun r = run("spins", {"--seconds", "0.6"}, {{"QOR_SAMPLE", "0"}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("profile: "), std::string::npos) << r.output;
    EXPECT_TRUE(lines_match(report_section(r.output), time_limit_report(1))) << r.output;
}

} // namespace
