// The console's refresh beat (60000/1001 Hz): game time, the game's display patches, the vertical blank
// to the GS and the game's handlers, and the run's game-time limit.
#pragma once

#include "native/base/clock.h"

#include <atomic>
#include <cstdint>

namespace qor {

// The run's pacing and limits, set at start-up from the options and the switches.
extern std::uint64_t until_refreshes; // game-time limit, 0 = none
extern double turbo_factor;           // refreshes run this much faster than real time
extern bool turbo_max;                // and a refresh is due at once whenever every thread waits
extern std::uint64_t turbo_until;     // refresh at which turbo ends; 0 = never, all ones = at the main menu
extern bool muted;                    // QOR_MUTE: no sound for the whole run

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

// Starts sound and logs how that went: at start-up, or when turbo ends.
void start_sound();
// Starts the clock: the first refresh is due at once.
void start_clock();
// Called by the scheduler loop before every slice of a guest thread, with no guest thread current.
void refresh_tick();

namespace testing {
// The refresh state as at process start (the clock source and its calibration stay).
void reset_refresh();
} // namespace testing

} // namespace qor
