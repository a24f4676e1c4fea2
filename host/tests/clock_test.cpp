/*
 * Checks the host clocks against real sleeps, the system clock and fixed time stamps. Lower bounds
 * are strict because a sleep does not end early, while upper bounds leave room for a busy machine.
 */
#include "host/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

TEST(Clock, CountsNanosecondsForward) {
    std::int64_t a = host::perf_counter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::int64_t b = host::perf_counter();
    EXPECT_GE(a, 0);
    EXPECT_GE(b - a, 20'000'000);
    EXPECT_LT(b - a, 20 * host::perf_frequency); // nanoseconds, not some coarser unit
}

TEST(Clock, TimeStampCounterRunsForward) {
    const std::uint64_t a = host::time_stamp_counter();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // 1000 ticks in 2 ms means a rate of only 500 kHz, a low bar.
    EXPECT_GT(host::time_stamp_counter() - a, 1000u);
}

TEST(Clock, WallTimeIsSecondsSince1970) {
    const auto system =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The two clocks are read one after the other and may fall on either side of a second's
    // change, hence the tolerance.
    EXPECT_LE(std::abs(host::wall_seconds() - system), 2);
}

// Local time follows the process's time zone; the names of the screenshots and backups use it.
TEST(Clock, FormatsLocalTimeInTheProcessZone) {
    struct Case {
        const char* zone;
        std::int64_t seconds;
        const char* format;
        const char* text;
    };
    // In a POSIX zone string the number is the offset west of UTC, so EST5 shows time 0 as 19:00
    // of the day before.
    const Case cases[] = {
        {"UTC0", 0, "%Y-%m-%d %H-%M-%S", "1970-01-01 00-00-00"},
        {"EST5", 0, "%Y-%m-%d %H-%M-%S", "1969-12-31 19-00-00"},
        {"UTC0", 1740852249, "%Y-%m-%d %H-%M-%S", "2025-03-01 18-04-09"},
        {"UTC0", 0, "", ""},
    };
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(host::format_local_time(c.seconds, c.format), c.text) << c.zone << " " << c.seconds;
    }
    // Without any % field the result would be the 300 characters themselves; a text that long is
    // expected to come back empty.
    const std::string long_format(300, 'x');
    EXPECT_EQ(host::format_local_time(0, long_format.c_str()), "");
}
