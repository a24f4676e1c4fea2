/*
 * Supplies elapsed time since the process started, the processor's tick count, and wall-clock time
 * with its local formatting. Elapsed time uses the monotonic clock, so setting the system's date
 * does not shift it.
 */
#include "host/clock.h"

#include <time.h>
#include <x86intrin.h>

namespace host {

namespace {

std::int64_t monotonic_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // tv_nsec can be added directly only because perf_frequency counts nanoseconds per second.
    return static_cast<std::int64_t>(t.tv_sec) * perf_frequency + t.tv_nsec;
}

std::int64_t process_start() {
    // Set on the first call, so an initializer elsewhere that runs before start_fixed still gets a
    // valid start.
    static const std::int64_t start = monotonic_ns();
    return start;
}

// Fixes the start during start-up, also when nobody reads the clock before main.
const std::int64_t start_fixed = process_start();

} // namespace

std::int64_t perf_counter() {
    return monotonic_ns() - process_start();
}

std::uint64_t time_stamp_counter() {
    return __rdtsc();
}

} // namespace host

namespace host {

std::int64_t wall_seconds() {
    return static_cast<std::int64_t>(::time(nullptr));
}

std::string format_local_time(std::int64_t seconds, const char* format) {
    const auto t = static_cast<time_t>(seconds);
    tm local{};
    if (::localtime_r(&t, &local) == nullptr)
        return {};
    char text[256];
    // strftime returns 0 when the result does not fit in text, which gives an empty string.
    const std::size_t n = ::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

} // namespace host
