// What translated VU1 microcode costs: the transform microprogram of the VU1 timing tests over 256
// vertices, from the JIT through the VU1 bench's copy of the runtime's loop, in nanoseconds per vertex
// and per executed pair (rates as items and the "pairs" counter).
#include "recomp/translate/tests/vu1_bench.h"
#include "recomp/translate/vu1/tests/vu1_transform_microcode.h"

#include <benchmark/benchmark.h>

#include <bit>

namespace qor {
namespace {

using namespace testing::vu;

constexpr std::uint32_t vertices = 256;
// No vertex is clipped: 8 pairs before the loop, 16 per pass, 3 after it.
constexpr std::uint32_t pairs = 8 + 16 * vertices + 3;

void transform(benchmark::State& state) {
    const std::vector<std::uint32_t> words = transform_microcode(vertices - 1);
    auto translator = bench::package_vu_translator();
    translator->add_image(0, words);
    translator->jit();
    const bench::VuCode code = bench::vu_code_from_jit(*translator);
    bench::VuMachine m;
    m.upload(0, words);
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned lane = 0; lane < 4; ++lane)
            m.set_data_float(transform_matrix_byte + 16 * k + 4 * lane, transform_columns[k][lane]);
    for (std::uint32_t i = 0; i < vertices; ++i) {
        const Quad v = {float(i % 7) / 8, float(i % 5) / 8 - 0.25f, float(i % 3) / 8, 2};
        for (unsigned lane = 0; lane < 4; ++lane)
            m.set_data_float(transform_input_byte + 16 * i + 4 * lane, v[lane]);
    }
    for (auto _ : state) {
        m.calls.clear();
        const bench::VuRunResult r = m.run(0, code);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(m.data.data());
    }
    if (m.data_word(transform_output_byte + 16 * (vertices - 1) + 12) != std::bit_cast<std::uint32_t>(2.0f))
        state.SkipWithError("the last vertex was not transformed");
    state.SetItemsProcessed(state.iterations() * vertices);
    state.counters["pairs"] =
        benchmark::Counter(double(pairs) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(transform);

} // namespace
} // namespace qor

BENCHMARK_MAIN();
