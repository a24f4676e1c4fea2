// The host's monotonic clock.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Ticks of perf_counter per second.
inline constexpr std::int64_t perf_frequency = 1'000'000'000;

// Nanoseconds of the monotonic clock since the process started.
std::int64_t perf_counter();

// The processor's time-stamp counter: cycles at a constant rate, cheaper to read than perf_counter.
std::uint64_t time_stamp_counter();

} // namespace host

namespace host {

// Wall-clock time in whole seconds since 1970 (UTC).
std::int64_t wall_seconds();

// The time (seconds since 1970) as local time in strftime's format; empty when the time cannot be
// converted or the text would be longer than 255 bytes.
std::string format_local_time(std::int64_t seconds, const char* format);

} // namespace host
