// The watchdog in processes of their own: a stuck run ends with code 4, a disarmed watchdog never fires.
#include "native/run/watchdog.h"

#include "common/error.h"
#include "host/process.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/core/refresh_tick.h"
#include "native/kernel/kernel.h"
#include "native/run/runtime.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace qor;
using qor::testing::file_text;

// Longer than the watchdog of a limit of 0 s waits.
constexpr auto past_the_watchdog = std::chrono::milliseconds(3500);

// EXPECT_EXIT runs its block in a child process, so the globals set there never reach the other
// tests. The endless loop can only be left through the watchdog, which makes exit code 4 the proof
// that it fired.
TEST(WatchdogDeathTest, EndsAStuckRunWithCode4AfterTheLogLines) {
    const fs::path folder = qor::testing::fresh_folder("watchdog");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            open_log(folder / "Vantrelle2Native");
            static GuestThread stuck;
            stuck.id = 3;
            stuck.context.gpr[reg_ra].lo = 0xFFFFFFFF00100010ull;
            stuck.context.gpr[reg_sp].lo = 0x01F00000;
            current_thread = &stuck;
            last_entered_pc = 0x00100000;
            refresh_count = 12;
            native_entries = 34;
            kernel_calls = 5;
            start_watchdog(0.5);
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        ::testing::ExitedWithCode(4), "");
    // The wait must reach at least 3 s beyond the 0.5 s limit. The clock starts before the child
    // does, so process start-up counts towards this lower bound too.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    // The return address was stored with its upper 32 bits set, 0xFFFFFFFF00100010, and the log
    // must show only the low word, 00100010.
    EXPECT_EQ(
        file_text(folder / "native.log"),
        "---\nStopped by the watchdog: game code did not return to the runtime. Thread 3, last entered at "
        "00100000, return address 00100010, stack 01F00000; 12 refreshes, 34 entries, 5 kernel calls\n");
}

// A null current_thread must still give a full log line and exit code 4, with 0 in place of a
// thread id.
TEST(WatchdogDeathTest, WithoutACurrentThreadTheThreadIsZero) {
    const fs::path folder = qor::testing::fresh_folder("watchdog_idle");
    EXPECT_EXIT(
        {
            open_log(folder / "Vantrelle2Native");
            current_thread = nullptr;
            start_watchdog(0.1);
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        ::testing::ExitedWithCode(4), "");
    // Only this piece is compared, because the block sets none of the counters or the last entered
    // address.
    EXPECT_NE(file_text(folder / "native.log").find(" Thread 0, last entered at "), std::string::npos);
}

// The report disarms the watchdog as it begins, however long it then takes.
TEST(WatchdogDeathTest, NeverEndsARunOnceItIsDisarmed) {
    // If disarming failed, the child would end with code 4 during the sleep and never reach its
    // own exit with 0.
    EXPECT_EXIT(
        {
            start_watchdog(0);
            disarm_watchdog();
            std::this_thread::sleep_for(past_the_watchdog);
            host::exit_process(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// run_guarded turns the error into the exit code 3 that it returns. The child then outlasts the
// watchdog before using that code, so a watchdog still armed would show up as code 4.
TEST(WatchdogDeathTest, AnErrorEndsTheRunWithCode3AndNotByTheWatchdog) {
    EXPECT_EXIT(
        {
            const int code = run_guarded([] {
                // Armed inside the guarded function, so the error arrives while the watchdog is
                // already counting.
                start_watchdog(0);
                fail("the game's memory is gone");
                return 0;
            });
            std::this_thread::sleep_for(past_the_watchdog);
            host::exit_process(code);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace
