// The GS core's front doors: image data and register writes as the GIF hands them over.
#include "native/gs/gs.h"
#include "native/gs/tests/gs_test.h"

#include <benchmark/benchmark.h>

namespace {

// A 4 MiB PSMCT32 upload (1024 x 1024), one quadword a call as GIF IMAGE mode sends it. Every other
// round writes other bytes, so every pixel changes.
void upload_psmct32_in_quadwords(benchmark::State& state) {
    gs::testing::reset_gs();
    const std::vector<std::uint8_t> data[2] = {gs_test::random_bytes(0x400000, 1), gs_test::random_bytes(0x400000, 2)};
    int round = 0;
    for (auto _ : state) {
        gs_test::start_upload(0x00, 0, 16, 0, 0, 1024, 1024);
        const std::uint8_t* bytes = data[round++ & 1].data();
        for (std::size_t i = 0; i < 0x400000; i += 16)
            gs::WriteImageData(bytes + i, 16);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 0x400000);
    gs::testing::reset_gs();
}
BENCHMARK(upload_psmct32_in_quadwords)->Unit(benchmark::kMillisecond);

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
