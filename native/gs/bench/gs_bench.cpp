// The GS core's front doors: image data and register writes as the GIF hands them over.
#include "native/gs/gs.h"
#include "native/gs/tests/gs_test.h"

#include <benchmark/benchmark.h>

namespace {

// A 4 MiB PSMCT32 upload (1024 x 1024). Every other round writes other bytes, so every pixel changes.
void upload_psmct32(benchmark::State& state) {
    const std::size_t piece = std::size_t(state.range(0));
    gs::testing::reset_gs();
    const std::vector<std::uint8_t> data[2] = {gs_test::random_bytes(0x400000, 1),
                                               gs_test::random_bytes(0x400000, 2)};
    int round = 0;
    for (auto _ : state) {
        gs_test::start_upload(0x00, 0, 16, 0, 0, 1024, 1024);
        const std::uint8_t* bytes = data[round++ & 1].data();
        for (std::size_t i = 0; i < 0x400000; i += piece)
            gs::WriteImageData(bytes + i, piece);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 0x400000);
    gs::testing::reset_gs();
}
// 16-byte pieces as GIF IMAGE mode sends them; one block shows the cost of the calls.
BENCHMARK(upload_psmct32)->Arg(16)->Arg(0x400000)->Unit(benchmark::kMillisecond);

// One plain register write (RGBAQ) through the front door.
void write_register(benchmark::State& state) {
    gs::testing::reset_gs();
    std::uint64_t v = 0;
    for (auto _ : state)
        gs::WriteRegister(0x01, ++v);
    benchmark::DoNotOptimize(v);
    gs::testing::reset_gs();
}
BENCHMARK(write_register);

} // namespace

BENCHMARK_MAIN();
