// The runtime's clock: host counter ticks, read through the time-stamp counter once it is calibrated,
// and game time in refreshes.
#pragma once

#include <cstdint>

namespace qor {

// Clock ticks per second.
extern std::int64_t clock_frequency;
// Game time: refreshes since start, counted by the refresh tick; game seconds = refresh_count x 1001 / 60000.
extern std::uint64_t refresh_count;
// The refresh at which the fast boot reached the main menu, from which script time counts; 0 until then.
extern std::uint64_t script_mark;
// The main menu's music has started.
extern bool menu_music_started;

// The time in clock ticks: the host counter itself until the clock has a scale, afterwards the last
// calibration point moved on by the time-stamp cycles since then.
std::int64_t clock_now();
// The clock's two sources read as they are: the host counter in clock ticks and the time-stamp counter.
std::int64_t clock_counter();
std::uint64_t clock_cycles();
// A time of ticks at frequency in units of 1/per_second seconds, rounded down: whole seconds and the
// remainder apart, so that it is exact and cannot overflow however long the run.
constexpr std::int64_t ticks_in_units(std::int64_t time, std::int64_t frequency, std::int64_t per_second) {
    return time / frequency * per_second + time % frequency * per_second / frequency;
}
// Takes a calibration point (at every refresh): the scale follows the counters' ratio since the
// previous point, averaged exponentially.
void calibrate_clock();

namespace testing {
// Where the clock reads time: the host counter and the time-stamp counter.
struct ClockSource {
    std::int64_t (*counter)();
    std::uint64_t (*cycles)();
};
// Reads time from the source (the host's counters when its members are null) with no calibration.
void use_clock(ClockSource source);
// Clock ticks per time-stamp cycle; 0 while uncalibrated.
double clock_scale();
} // namespace testing

} // namespace qor
