// The refresh beat of the console (60000/1001 Hz) and the clock the runtime measures time with.
#pragma once

#include <atomic>
#include <cstdint>

namespace qor {

extern std::uint64_t refresh_count;
// Clock tick at which the next refresh is due.
extern std::int64_t next_refresh_at;
extern std::int64_t clock_frequency;
extern std::int64_t run_start;
// Set once, from the QOR_SAMPLE script second on; the profiler's thread reads it.
extern std::atomic<bool> sampling_on;

std::int64_t clock_now();
// Starts the clock: the first refresh is due at once.
void start_clock();
// Called by the scheduler loop before every slice of a guest thread.
void refresh_tick();

} // namespace qor
