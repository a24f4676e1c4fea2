#include "native/gs/stats.h"

#include "host/clock.h"

namespace gs {

Stats live_stats;
std::atomic<std::uint64_t> pixels_total{0};
std::atomic<std::uint64_t> textured_pixels_total{0};
std::atomic<std::uint64_t> unsupported_texels_total{0};
std::atomic<std::uint64_t> shaded_pixels_total{0};

namespace {

Stats snapshot;

// Both clocks read together at process start give the ratio of their rates.
struct TimeBase {
    std::int64_t perf = host::perf_counter();
    std::uint64_t tsc = __rdtsc();
};
const TimeBase time_base;

} // namespace

const Stats* GetStats() {
    snapshot = live_stats;
    const std::uint64_t tsc = __rdtsc() - time_base.tsc;
    const double ratio = tsc ? double(host::perf_counter() - time_base.perf) / double(tsc) : 0.0;
    for (std::uint64_t* time : {&snapshot.setup_time, &snapshot.texture_time, &snapshot.present_time,
                                &snapshot.transfer_time, &snapshot.wait_time})
        *time = std::uint64_t(double(*time) * ratio);
    for (std::uint64_t& time : snapshot.wait_time_by_kind)
        time = std::uint64_t(double(time) * ratio);
    snapshot.pixels = pixels_total.load(std::memory_order_relaxed);
    snapshot.textured_pixels = textured_pixels_total.load(std::memory_order_relaxed);
    snapshot.shaded_pixels = shaded_pixels_total.load(std::memory_order_relaxed);
    snapshot.unsupported = live_stats.unsupported + unsupported_texels_total.load(std::memory_order_relaxed);
    return &snapshot;
}

namespace testing {

void reset_stats() {
    live_stats = {};
    pixels_total = 0;
    textured_pixels_total = 0;
    unsupported_texels_total = 0;
    shaded_pixels_total = 0;
}

} // namespace testing

} // namespace gs
