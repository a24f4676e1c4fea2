#include "native/core/refresh_tick.h"

#include "host/clock.h"

namespace qor {

std::uint64_t refresh_count = 0;
std::int64_t next_refresh_at = 0;
std::int64_t clock_frequency = host::perf_frequency;
std::int64_t run_start = 0;

std::int64_t clock_now() {
    return host::perf_counter();
}

void start_clock() {
    clock_frequency = host::perf_frequency;
    run_start = clock_now();
    next_refresh_at = run_start;
}

// Keeps the beat only: the deadline moves on by one refresh interval, and a late refresh is not
// caught up.
void refresh_tick() {
    std::int64_t now = clock_now();
    if (now < next_refresh_at)
        return;
    next_refresh_at += static_cast<std::int64_t>(static_cast<double>(clock_frequency) * 1001.0 / 60000.0);
    if (now > next_refresh_at)
        next_refresh_at = now;
    ++refresh_count;
}

} // namespace qor
