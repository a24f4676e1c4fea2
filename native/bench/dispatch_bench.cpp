// The cost of returning from translated code and dispatching again, and of one fiber switch.
#include "host/fiber.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/tests/runtime_state.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qor;

constexpr std::uint32_t ping = 0x00100000;
constexpr std::uint32_t pong = 0x00100040;

const QorCodeTable* ping_pong_table() {
    static const QorCodeTable* table = [] {
        qor::testing::TestPackage package;
        package.functions = {{.address = ping, .next_pc = pong}, {.address = pong, .next_pc = ping}};
        return qor::testing::load_test_package(package, qor::testing::fresh_folder("bench") / "qorcode.so");
    }();
    return table;
}

// One iteration: a translated function returns, and run_guest dispatches the next one.
void dispatch_round_trip(benchmark::State& state) {
    qor::testing::reset_run(ping_pong_table());
    GuestContext context;
    reset_context(context);
    context.pc = ping;
    const std::uint64_t cycles_before = native_cycles;
    for (auto _ : state)
        run_guest(context);
    benchmark::DoNotOptimize(context.pc);
    state.counters["native ticks per call"] =
        static_cast<double>(native_cycles - cycles_before) / static_cast<double>(state.iterations());
}
BENCHMARK(dispatch_round_trip);

struct Partner {
    host::Fiber* root = nullptr;
};

void bounce(void* p) {
    auto* partner = static_cast<Partner*>(p);
    for (;;)
        partner->root->switch_to();
}

// One iteration: a switch to a fiber and the switch back, so two switches.
void fiber_switch(benchmark::State& state) {
    Partner partner{host::Fiber::adopt_thread()};
    auto fiber = host::Fiber::create(guest_stack_size, bounce, &partner);
    for (auto _ : state)
        fiber->switch_to();
    state.counters["per switch (ns)"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(fiber_switch);

} // namespace

BENCHMARK_MAIN();
