// Whole runs of the fixture runtime, each in a folder of its own: how a run ends, its end-of-run report
// and debug files, the watchdog and the sampling profiler. The programs are packaged with qorrecomp;
// code that translated code never is (a function that never returns) comes from hand-made libraries.
#include "host/process.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"
#include "native/tests/test_package.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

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
constexpr std::uint32_t result_area = 0x00180000;  // the programs' results (programs/packaged.ld)
constexpr std::uint32_t crunch_start = 0x00100000; // the hot program's compute function

struct Program {
    const char* name;
    const char* elf;
};

// Packaged by qorrecomp.
const Program programs[] = {
    {"threads", QOR_THREADS_ELF},
    {"hot", QOR_HOT_ELF},
    {"own_call", QOR_OWN_CALL_ELF},
    {"forever", QOR_FOREVER_ELF},
    {"stuck_handler", QOR_STUCK_HANDLER_ELF},
};

struct HandMade {
    const char* name;
    TestFunction at_entry; // of the program native/tests/programs/stops.s
};

const HandMade hand_made[] = {
    {"never_returns", {.address = entry, .busy_iterations = std::numeric_limits<std::uint64_t>::max()}},
    // About a millisecond of work per call, deep in a frame of its own.
    {"deep", {.address = entry, .next_pc = entry, .busy_iterations = 3'000'000, .busy_stack_bytes = 2048}},
};

std::uint32_t word_at(const std::string& ram, std::uint32_t address) {
    std::uint32_t w = 0;
    std::memcpy(&w, ram.data() + address, 4);
    return w;
}

// What the threads program computes first.
std::uint32_t threads_hash() {
    std::uint32_t h = 2166136261u;
    for (std::uint32_t i = 0; i < 100; ++i)
        h = (h ^ i) * 16777619u;
    return h;
}

// The report from its "Stopped: " line on, for a run that stopped with the reason; `places` are the
// lines of entries.txt, whose first 24 the log lists after its count of them.
std::vector<std::string> report_patterns(const std::string& stopped, const std::string& kernel_calls,
                                         const std::vector<std::string>& places,
                                         const std::vector<std::string>& threads) {
    std::vector<std::string> p = {
        "---",
        "Stopped: " + stopped,
        "Ran [0-9]+\\.[0-9] s: [0-9]+ refreshes, [0-9]+ entries into native game code, " + kernel_calls +
            " kernel calls, 0 I/O calls",
        fmt::format("  distinct entry places: {}; most entered:", places.size()),
    };
    for (std::size_t i = 0; i < places.size() && i < 24; ++i)
        p.push_back("    " + places[i].substr(0, 8) + ": " + places[i].substr(9));
    for (const char* line : {
             // Every refresh raises the vertical-blank causes 2 and 3, also while they are masked.
             "  VIF1: 0 codes, 0 interrupts requested, 0 VU1 starts \\(not run\\), mark 0000; INTC stat 000C "
             "mask 0000 pending 0000; disc reads 0",
             "  VIF1: 0 commands continued across DMA transfers, 0 bytes still waiting",
             "  VU1: 0 runs, 0 translated calls, 0 without translated microcode, 0 XGKICKs",
             "GS event registers, last activity \\(F FINISH written, W CSR write, R CSR read, M IMR\\):",
             "  GS: 0 frames shown, 0 triangles, 0 sprites, 0 pixels \\(0 textured\\), 0 transfers \\(0 "
             "bytes\\), 0 "
             "unsupported",
             "  GIF: 0 tags, 0 image bytes, 0 PRIM writes, 0 vertices \\(0 kicks\\)",
             "  Sound: 0 bytes into sound RAM, 0 key-ons, 0 voice frames, 0 stream frames",
         })
        p.push_back(line);
    p.insert(p.end(), threads.begin(), threads.end());
    return p;
}

const std::string address = "[0-9A-F]{8}";

std::string thread_line(int id, int status, int priority, const std::string& at = address,
                        const std::string& from = address, const std::string& note = "") {
    return fmt::format("  thread {}: status {}, priority {}, at {} \\(called from {}\\){}", id, status,
                       priority, at, from, note);
}

class ReportRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        libraries = qor::testing::fresh_folder("report_runs");
        for (const Program& p : programs)
            qor::testing::package_program(QORRECOMP_PATH, p.elf, library(p.name));
        const qor::Digest digest = qor::testing::digest_of_file(QOR_STOPS_ELF);
        for (const HandMade& h : hand_made) {
            qor::testing::TestPackage p;
            p.functions = {h.at_entry};
            p.program_digest = digest;
            qor::testing::write_test_package(p, library(h.name));
        }
    }
    void SetUp() override { work = qor::testing::fresh_folder("report_run"); }

    static fs::path library(const std::string& name) { return libraries / name / "qorcode.so"; }
    static const char* elf_of(const std::string& name) {
        for (const Program& p : programs)
            if (p.name == name)
                return p.elf;
        return QOR_STOPS_ELF;
    }
    // A run in the work folder with the environment switches set for it alone.
    FixtureRun run(const std::string& name, const std::vector<std::string>& options = {},
                   const std::vector<std::pair<const char*, const char*>>& environment = {}) {
        for (auto [variable, value] : environment)
            ::setenv(variable, value, 1);
        FixtureRun r =
            qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, elf_of(name), library(name), work, options);
        for (auto [variable, value] : environment)
            ::unsetenv(variable);
        return r;
    }
    fs::path debug_folder() const { return work / ".cache" / "native"; }
    void make_debug_folder() const { fs::create_directories(debug_folder()); }
    std::vector<std::string> places() const { return lines_of(file_text(debug_folder() / "entries.txt")); }

    static inline fs::path libraries;
    fs::path work;
};

const std::vector<std::string> threads_of_the_threads_program = {
    thread_line(1, 16, 1),
    thread_line(2, 4, 0, address, address, " waiting for a semaphore"),
    thread_line(3, 4, 0, address, address, " sleeping"),
};

TEST_F(ReportRun, ReportLinesInTheirOrderAndTheRamOfTheProgram) {
    make_debug_folder();
    FixtureRun r = run("threads", {}, {{"QOR_DUMP_RAM", "1"}, {"QOR_LOG_WAITS", "1"}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> expected =
        report_patterns("the game called Exit\\(7\\)", "11", places(), threads_of_the_threads_program);
    // The GS's wait log: no texture wait of this run took long enough for a line.
    expected.insert(expected.begin() + 3, "");
    EXPECT_TRUE(lines_match(report_section(r.output), expected)) << r.output;
    EXPECT_EQ(r.log, r.output);

    // The debug files follow the working folder, not the runtime's.
    EXPECT_FALSE(fs::exists(work / "bin" / ".cache"));
    EXPECT_FALSE(places().empty());
    EXPECT_FALSE(fs::exists(debug_folder() / "functions.txt")); // no traced entries in the package
    const std::string ram = file_text(debug_folder() / "ee-ram.bin");
    ASSERT_EQ(ram.size(), 0x2000000u);
    EXPECT_EQ(word_at(ram, result_area), threads_hash());
    EXPECT_EQ(word_at(ram, result_area + 4), 0xC0FFEE01u);
    EXPECT_EQ(word_at(ram, result_area + 8), 0x203u); // thread ids 2 and 3
    EXPECT_EQ(word_at(ram, result_area + 12), 0u);    // neither thread got past its wait
}

TEST_F(ReportRun, WithoutTheDebugFolderNothingIsWrittenOrSaid) {
    FixtureRun without = run("threads", {}, {{"QOR_DUMP_RAM", "1"}});
    EXPECT_EQ(without.exit_code, 0);
    EXPECT_FALSE(fs::exists(work / ".cache"));
    EXPECT_FALSE(fs::exists(work / "bin" / ".cache"));

    // The same run with the folder: the files change, the report does not.
    make_debug_folder();
    FixtureRun with = run("threads", {}, {{"QOR_DUMP_RAM", "1"}});
    EXPECT_TRUE(fs::exists(debug_folder() / "ee-ram.bin"));
    std::vector<std::string> a = report_section(without.output), b = report_section(with.output);
    ASSERT_GE(a.size(), 3u);
    a.erase(a.begin() + 2); // the "Ran" lines carry the time
    b.erase(b.begin() + 2);
    EXPECT_EQ(a, b);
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

// The vertical-blank handler of the second refresh never returns; handlers run with no thread current.
TEST_F(ReportRun, WatchdogEndsARunStuckInAnInterruptHandler) {
    const auto start = Clock::now();
    FixtureRun r = run("stuck_handler", {"--seconds", "2"});
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.exit_code, 4) << r.output;
    EXPECT_GE(took, std::chrono::seconds(5));
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(
        lines_match(report_section(r.output),
                    {"---", "Stopped by the watchdog: game code did not return to the runtime. Thread 0, "
                            "last entered at " +
                                address +
                                ", return address 00000000, stack 00000000; 2 refreshes, [0-9]+ "
                                "entries, 5 kernel calls"}))
        << r.output;
    EXPECT_EQ(r.log, r.output);
}

// Translated code always comes back to the runtime, so the scheduler sees the time limit: in a loop of
// the program itself and in a system call of its own that never returns to its caller.
TEST_F(ReportRun, LoopingProgramsStopAtTheTimeLimit) {
    struct Case {
        const char* program;
        const char* kernel_calls;
        std::string thread;
    } cases[] = {
        {"forever", "0", thread_line(1, 2, 1, "00100000", "FFFFFFF0")},
        {"own_call", "4", thread_line(1, 2, 1, address, "FFFFFFF0")},
    };
    for (const Case& c : cases) {
        work = qor::testing::fresh_folder(std::string("report_run_") + c.program); // a disc of its own
        make_debug_folder();
        const auto start = Clock::now();
        FixtureRun r = run(c.program, {"--seconds", "2"});
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.program; // well before the watchdog
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(
            lines_match(report_section(r.output), report_patterns("time limit of the run \\(2 s\\) reached",
                                                                  c.kernel_calls, places(), {c.thread})))
            << r.output;
    }
}

TEST_F(ReportRun, NormalEndWhileTheWatchdogWaits) {
    make_debug_folder();
    FixtureRun r = run("threads", {"--seconds", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(
        lines_match(report_section(r.output), report_patterns("the game called Exit\\(7\\)", "11", places(),
                                                              threads_of_the_threads_program)))
        << r.output;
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
        r = run("forever", {"--seconds", "1"});
        ended = true;
    });
    std::this_thread::sleep_until(start + std::chrono::milliseconds(5500)); // the watchdog woke at 4 s
    std::string entries;
    if (!ended)
        entries = file_text(pipe); // lets the report go on
    runtime.join();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(std::regex_match(entries, std::regex("00100000\t[0-9]+\n"))) << entries;
    EXPECT_TRUE(lines_match(report_section(r.output),
                            report_patterns("time limit of the run \\(1 s\\) reached", "0", lines_of(entries),
                                            {thread_line(1, 2, 1, "00100000", "FFFFFFF0")})))
        << r.output;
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
    // About 1450 samples on an idle machine; a loaded one runs the game thread far less often.
    EXPECT_GT(std::stoul(m[1]), 10u);
    ASSERT_TRUE(std::regex_match(report[4], m,
                                 std::regex(fmt::format("profile: game +([0-9.]+)%  game {:08X} <- "
                                                        "qor::run_guest\\(qor::GuestContext&\\)",
                                                        crunch_start))))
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
    FixtureRun r = run("forever", {"--seconds", "0.6"}, {{"QOR_SAMPLE", "0"}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("profile: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Stopped: time limit of the run (1 s) reached"), std::string::npos) << r.output;
}

// An error while the profiler's and the GS's threads run (every line lost to a full standard output,
// through the fill test) still ends with the error line and code 3, never with an abort.
TEST_F(ReportRun, ErrorWhileTheProfilerRunsEndsWithCode3) {
    run("forever", {"--help"}); // makes the disc and the runtime's copy
    const fs::path disc = qor::testing::fixture_disc_of(QOR_FOREVER_ELF, work);
    ::setenv("QOR_TEST_EXPECTED_DISC", (work / "disc.tsv").c_str(), 1);
    ::setenv("QOR_SAMPLE", "0", 1);
    ::setenv("QOR_GS_FILLTEST", "1", 1);
    const host::ProcessResult r =
        host::run_process("/bin/sh", {"-c", "exec timeout 120 \"$@\" 2>&1 >/dev/full", "sh",
                                      (work / "bin" / "Vantrelle2Native").string(), "--rom", disc.string(),
                                      "--code", library("forever").string()});
    for (const char* name : {"QOR_TEST_EXPECTED_DISC", "QOR_SAMPLE", "QOR_GS_FILLTEST"})
        ::unsetenv(name);
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_EQ(r.output, "error: write error in standard output: No space left on device (error 28)\n");
}

} // namespace
