// Function discovery over the scale program, which is about the size of the game's code.
#include "recomp/discovery/code_map.h"

#include <benchmark/benchmark.h>

namespace {

void discover_scale_program(benchmark::State& state) {
    const qor::ElfImage elf = qor::load_elf(QOR_SCALE_ELF);
    std::size_t functions = 0, words = 0;
    for (auto _ : state) {
        qor::CodeMap map = qor::discover_functions(elf);
        functions = map.functions.size();
        words = map.insns.size();
        benchmark::DoNotOptimize(map);
    }
    state.counters["functions"] = static_cast<double>(functions);
    state.counters["words"] = static_cast<double>(words);
    state.counters["words/s"] =
        benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(discover_scale_program)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
