#include "native/base/clock.h"

#include "host/clock.h"

namespace qor {

std::int64_t clock_frequency = host::perf_frequency;
std::uint64_t refresh_count = 0;
std::uint64_t script_mark = 0;
bool menu_music_started = false;

namespace {

testing::ClockSource source{host::perf_counter, host::time_stamp_counter};

double scale = 0;            // clock ticks per time-stamp cycle, 0 until calibrated
std::uint64_t calib_tsc = 0; // the counters at the last calibration
std::int64_t calib_counter = 0;

constexpr double kept_weight = 0.9;
constexpr double new_weight = 0.1;

} // namespace

std::int64_t clock_now() {
    // Without a scale the counter's own rate holds, so the clock always moves on.
    if (scale == 0)
        return source.counter();
    const auto cycles = static_cast<std::int64_t>(source.cycles() - calib_tsc);
    // A time-stamp counter behind its calibration point (another core's) would read as far in the future.
    if (cycles < 0)
        return source.counter();
    return calib_counter + static_cast<std::int64_t>(static_cast<double>(cycles) * scale);
}

std::int64_t clock_counter() {
    return source.counter();
}

std::uint64_t clock_cycles() {
    return source.cycles();
}

void calibrate_clock() {
    const std::int64_t counter = source.counter();
    const std::uint64_t tsc = source.cycles();
    if (calib_tsc != 0 && tsc > calib_tsc && counter > calib_counter) {
        const double ratio =
            static_cast<double>(counter - calib_counter) / static_cast<double>(tsc - calib_tsc);
        scale = scale == 0 ? ratio : scale * kept_weight + ratio * new_weight;
    }
    calib_counter = counter;
    calib_tsc = tsc;
}

namespace testing {

void use_clock(ClockSource s) {
    source.counter = s.counter ? s.counter : host::perf_counter;
    source.cycles = s.cycles ? s.cycles : host::time_stamp_counter;
    scale = 0;
    calib_tsc = 0;
    calib_counter = 0;
}

double clock_scale() {
    return scale;
}

} // namespace testing

} // namespace qor
