// The runtime's clock, read at every refresh deadline test: uncalibrated (the host counter) and calibrated
// (the time-stamp counter and a multiply).
#include "native/base/clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

void clock_now_uncalibrated(benchmark::State& state) {
    qor::testing::use_clock({});
    for (auto _ : state)
        benchmark::DoNotOptimize(qor::clock_now());
}
BENCHMARK(clock_now_uncalibrated);

void clock_now_calibrated(benchmark::State& state) {
    qor::testing::use_clock({});
    qor::calibrate_clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qor::calibrate_clock();
    for (auto _ : state)
        benchmark::DoNotOptimize(qor::clock_now());
}
BENCHMARK(clock_now_calibrated);

} // namespace
