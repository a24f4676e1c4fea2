// What the translated COP2 macro code costs per vertex: a transform loop with the perspective divide,
// the clip judgement and a fixed-point store, with float operands kept opaque to LLVM (the shipped
// form) and without (folding allowed), so the price of the guard can be read off.
#include "recomp/translate/tests/guest_bench.h"
#include "recomp/translate/tests/vu_transform_program.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace qor {
namespace {

constexpr std::uint32_t vertices = 4096;
constexpr std::uint32_t vertex_base = 0x00300000;

struct TransformCode {
    std::unique_ptr<bench::TranslatedProgram> program;
    bench::CodeLookup code;

    explicit TransformCode(bool opaque) {
        bench::TranslateOptions options;
        options.opaque_float_operands = opaque;
        program = bench::translate_snippet(transform_program, options);
        code = program->jit();
    }
};

void transform(benchmark::State& state) {
    static TransformCode guarded(true), folded(false);
    const TransformCode& code = state.range(0) ? guarded : folded;
    bench::GuestMachine machine;
    machine.load(code.program->program);
    for (std::uint32_t i = 0; i < vertices; ++i) {
        const float vertex[4] = {float(i % 100), float(i % 37) - 18, float(i % 11), 1};
        std::memcpy(machine.ram.data() + vertex_base + 16 * i, vertex, 16);
    }
    for (auto _ : state) {
        machine.set_gpr(4, vertex_base);
        machine.set_gpr(5, transform_matrix);
        machine.set_gpr(6, vertices);
        machine.set_gpr(7, vertex_base + 16 * vertices);
        machine.run(0x00100000, code.code);
        benchmark::DoNotOptimize(machine.ram.data());
    }
    state.SetItemsProcessed(state.iterations() * vertices);
    state.SetLabel(state.range(0) ? "float operands opaque" : "folding allowed");
}

BENCHMARK(transform)->Arg(1)->Arg(0);

} // namespace
} // namespace qor

BENCHMARK_MAIN();
