#include "host/clock.h"

#include <gtest/gtest.h>

#include <chrono>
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
    EXPECT_GT(host::time_stamp_counter() - a, 1000u);
}
