// The host's monotonic clock.
#pragma once

#include <cstdint>

namespace host {

// Ticks of perf_counter per second.
inline constexpr std::int64_t perf_frequency = 1'000'000'000;

// Nanoseconds of the monotonic clock since the process started.
std::int64_t perf_counter();

// The processor's time-stamp counter: cycles at a constant rate, cheaper to read than perf_counter.
std::uint64_t time_stamp_counter();

} // namespace host
