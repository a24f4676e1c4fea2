// The console's refresh beat (60000/1001 Hz): game time, the game's display patches, the vertical blank
// to the GS and the game's handlers, and the run's game-time limit.
#pragma once

#include "native/base/clock.h"

#include <atomic>
#include <cstdint>

namespace qor {

// Refreshes since start; game seconds = refresh_count x 1001 / 60000.
extern std::uint64_t refresh_count;
// Clock tick at which the next refresh is due.
extern std::int64_t next_refresh_at;
extern std::int64_t run_start;
// Set once, from the QOR_SAMPLE script second on; the profiler's thread reads it.
extern std::atomic<bool> sampling_on;

// Script time: with QOR_FAST_BOOT set it counts from script_mark, the refresh at which the fast boot
// reached the main menu (0 until then); otherwise from the start.
extern bool fast_boot;
extern std::uint64_t script_mark;
// The main menu's music has started.
extern bool menu_music_started;

// Starts the clock: the first refresh is due at once.
void start_clock();
// Called by the scheduler loop before every slice of a guest thread, with no guest thread current.
void refresh_tick();

namespace testing {
// The refresh state as at process start (the clock source and its calibration stay).
void reset_refresh();
} // namespace testing

} // namespace qor
