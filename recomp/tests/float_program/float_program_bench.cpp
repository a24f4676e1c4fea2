// The float program translated against the same source built for the host at -O2, each in the
// runtime's floating-point mode: what the translation costs, with float operands kept opaque to LLVM
// (the shipped form) and without (LLVM may then fold some operations in the wrong mode).
#include "float_program_run.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace qor {
namespace {

constexpr int rounds = 20;

void native(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(float_program::run_native(rounds));
}

void translated(benchmark::State& state, const char* build, bool opaque) {
    bench::TranslateOptions options;
    options.opaque_float_operands = opaque;
    bench::TempFolder folder;
    float_program::Translated program(build, options, folder.path());
    if (program.run(rounds) != float_program::run_native(rounds) && opaque)
        state.SkipWithError("the translated program disagrees with the native one");
    for (auto _ : state)
        benchmark::DoNotOptimize(program.run(rounds));
}

BENCHMARK(native)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(translated, o32_opaque_operands, QOR_FLOAT_PROGRAM_O32, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(translated, o32_plain_operands, QOR_FLOAT_PROGRAM_O32, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(translated, n32_opaque_operands, QOR_FLOAT_PROGRAM_N32, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(translated, n32_plain_operands, QOR_FLOAT_PROGRAM_N32, false)
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace qor

BENCHMARK_MAIN();
