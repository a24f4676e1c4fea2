// What sampling costs: one sample of a running thread, and dispatch while the profiler samples.
#include "host/sampler.h"
#include "native/core/dispatch.h"
#include "native/core/refresh_tick.h"
#include "native/run/profiler.h"
#include "native/tests/runtime_state.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using namespace qor;

// One iteration: the signal to a spinning thread, its handler's copy, and the answer.
void sample_a_running_thread(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::atomic<host::ThreadId> id{0};
    std::thread spinning([&] {
        id = host::current_thread_id();
        while (!stop.load(std::memory_order_relaxed))
            ;
    });
    while (id.load() == 0)
        std::this_thread::yield();
    host::ThreadSample sample;
    for (auto _ : state)
        benchmark::DoNotOptimize(host::sample_thread(id, sample));
    stop = true;
    spinning.join();
}
BENCHMARK(sample_a_running_thread);

const QorCodeTable* ping_pong() {
    static const QorCodeTable* table = [] {
        qor::testing::TestPackage package;
        package.functions = {{.address = 0x00100000, .next_pc = 0x00100040},
                             {.address = 0x00100040, .next_pc = 0x00100000}};
        return qor::testing::load_test_package(package,
                                               qor::testing::fresh_folder("sample_bench") / "qorcode.so");
    }();
    return table;
}

// The dispatch round trip of dispatch_round_trip, with the main thread sampled every millisecond.
void dispatch_while_sampled(benchmark::State& state) {
    qor::testing::reset_run(ping_pong());
    GuestContext context;
    reset_context(context);
    context.pc = 0x00100000;
    sampling_on = true;
    start_profiler();
    for (auto _ : state)
        run_guest(context);
    sampling_on = false;
    benchmark::DoNotOptimize(context.pc);
    profile_report(); // stops the profiler (and says where the samples fell)
}
BENCHMARK(dispatch_while_sampled);

} // namespace
