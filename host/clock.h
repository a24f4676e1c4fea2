// The host's monotonic clock.
#pragma once

#include <cstdint>

namespace host {

// Ticks of perf_counter per second.
inline constexpr std::int64_t perf_frequency = 1'000'000'000;

// Nanoseconds of the monotonic clock since the process started.
std::int64_t perf_counter();

} // namespace host
