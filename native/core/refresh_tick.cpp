#include "native/core/refresh_tick.h"

#include "host/clock.h"
#include "native/core/run_options.h"

#include <cstdlib>

namespace qor {

std::uint64_t refresh_count = 0;
std::int64_t next_refresh_at = 0;
std::int64_t clock_frequency = host::perf_frequency;
std::int64_t run_start = 0;
std::atomic<bool> sampling_on{false};

namespace {

std::uint64_t sample_at = 0; // refresh at which sampling starts, 0 = never

std::uint64_t refreshes_of_switch(const char* name) {
    const char* value = std::getenv(name);
    return value ? refreshes_of_game_seconds(parse_real(value)) : 0;
}

// The script clock counts refreshes from the start of the run.
void start_sampling_when_due() {
    if (sample_at != 0 && !sampling_on.load(std::memory_order_relaxed) && refresh_count >= sample_at)
        sampling_on.exchange(true);
}

} // namespace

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
    if (refresh_count == 1)
        sample_at = refreshes_of_switch("QOR_SAMPLE");
    start_sampling_when_due();
}

} // namespace qor
