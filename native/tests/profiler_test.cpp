// The sampling profiler in this process: groups of registered threads, and the names it gives code.
#include "native/run/profiler.h"

#include "native/core/dispatch.h"
#include "native/core/refresh_tick.h"
#include "native/base/thread_registry.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

namespace {

using namespace qor;

// Has internal linkage and so no exported symbol, which leaves only the name of its module to
// report.
void not_exported() {}

std::uintptr_t address_of(auto function) {
    return reinterpret_cast<std::uintptr_t>(function);
}

// Returns the sample count from the group's heading and counts the headings, so that a caller can
// tell one heading per group from one per thread. With no heading, both are 0; with several, the
// last total wins.
std::uint64_t group_total(const std::vector<std::string>& lines, const std::string& group, int& headings) {
    const std::regex heading(
        "profile: " + group +
        " threads: ([0-9]+) samples \\(1 ms apart, all threads of the group together\\)");
    std::uint64_t total = 0;
    headings = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            ++headings;
            total = std::stoull(m[1]);
        }
    }
    return total;
}

TEST(Profiler, ThreadsOfOneGroupAreReportedTogether) {
    std::atomic<bool> stop{false};
    std::atomic<int> registered{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&] {
            RegisterThread("workers");
            ++registered;
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    // All three workers must be registered before the profiler starts, or the early samples would
    // miss some of them and lower the workers' share.
    while (registered.load() < 3)
        std::this_thread::yield();
    sampling_on = true;
    start_profiler();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::testing::internal::CaptureStdout();
    profile_report();
    const std::vector<std::string> lines = qor::testing::lines_of(::testing::internal::GetCapturedStdout());
    // Cleared before any assertion can leave the test, since the flag is shared with the tests
    // that follow. The workers are joined here for the same reason: destroying a joinable
    // std::thread ends the process.
    sampling_on = false;
    stop = true;
    for (std::thread& t : workers)
        t.join();

    int game_headings = 0, worker_headings = 0;
    const std::uint64_t game = group_total(lines, "game", game_headings);
    const std::uint64_t all_workers = group_total(lines, "workers", worker_headings);
    EXPECT_EQ(game_headings, 1);
    EXPECT_EQ(worker_headings, 1);
    EXPECT_GT(game, 10u);
    // Three workers against one game thread should give about three times the samples; asking for
    // twice leaves room for uneven timing.
    EXPECT_GE(all_workers, 2 * game); // three threads, one group
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("profile: game threads: ", 0), 0u); // groups in name order
    // Besides headings, a line may give a share: three characters padded with blanks, a point, one
    // digit and a percent sign, then two spaces and a name, as in " 12.5%  name".
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(
            line, std::regex("profile: (game|workers) (threads: .*|[ 0-9]{3}\\.[0-9]%  .+)")))
            << line;
}

// Sampling that starts while the profiler already runs (QOR_SAMPLE after second zero) samples from its
// first pass, not only from the next refresh of the thread list.
TEST(Profiler, SamplingThatStartsLateSamplesAtOnce) {
    sampling_on = false;
    start_profiler();
    // Lets the profiler make passes with sampling off, so that the switch below happens in
    // mid-run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sampling_on = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::testing::internal::CaptureStdout();
    profile_report();
    const std::vector<std::string> lines = qor::testing::lines_of(::testing::internal::GetCapturedStdout());
    sampling_on = false;
    int headings = 0;
    EXPECT_GT(group_total(lines, "game", headings), 0u);
    EXPECT_EQ(headings, 1);
}

// A profiler that ran without sampling prints nothing at all, not even headings with zero samples.
TEST(Profiler, NothingIsReportedWhenSamplingNeverStarted) {
    sampling_on = false;
    start_profiler();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::testing::internal::CaptureStdout();
    profile_report();
    profile_report(); // once is all
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Profiler, ReportWithoutAProfilerWritesNothing) {
    ::testing::internal::CaptureStdout();
    profile_report();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Profiler, NamesGameCodeByItsGuestStartAndRuntimeCodeByItsSymbol) {
    qor::testing::TestPackage package;
    package.functions = {{.address = 0x00100000, .next_pc = 0x00100100},
                         {.address = 0x00100100, .next_pc = 0x00100000},
                         {.address = 0x00100200, .next_pc = 0x00100000, .reentry = true}};
    // Loads the functions from a real shared library, so their native addresses lie in a module
    // apart from the test program.
    const QorCodeTable* table =
        qor::testing::load_test_package(package, qor::testing::fresh_folder("profiler") / "qorcode.so");
    qor::testing::reset_run(table);
    for (std::uint32_t i = 0; i < table->function_count; ++i) {
        const std::uintptr_t native = address_of(table->functions[i].function);
        const std::string game = fmt::format("game {:08X}", table->functions[i].address);
        EXPECT_EQ(symbol_text(native), game);
        // Sampled addresses rarely fall on a function's first byte, so the lookup must find the
        // function that contains the address.
        EXPECT_EQ(symbol_text(native + 3), game); // inside the function
    }
    // The library's own header lies below every function.
    const std::uintptr_t library = host::module_base(address_of(table->functions[0].function));
    // An address inside the game library but before its first function still counts as game code,
    // with guest address 0.
    EXPECT_EQ(symbol_text(library), "game 00000000");

    EXPECT_EQ(symbol_text(address_of(&run_guest) + 1), "qor::run_guest(qor::GuestContext&)");
    EXPECT_EQ(symbol_text(address_of(&not_exported)), "[native_tests]");
    // Address 16 lies in no loaded module, so there is not even a module name to show.
    EXPECT_EQ(symbol_text(16), "[?]");
}

} // namespace
