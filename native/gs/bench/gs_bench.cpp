// The GS core's front doors: image data and register writes as the GIF hands them over.
#include "frontkit/settings.h"
#include "native/gs/async_queue.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/memory.h"
#include "native/gs/overlay.h"
#include "native/gs/raster/pixel_kernels.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/texture_cache.h"
#include "native/gs/window.h"

#include <benchmark/benchmark.h>

#include <cstring>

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

// The fill test's set-up: a 512 x 448 PSMCT32 frame, Z24 depth (GEQUAL), a 256 x 256 PSMCT32 texture
// with TCC, blending (Cs - Cd) x As + Cd, PRIM for the kernel.
void fill_setup(gs::KernelKind kind) {
    const bool textured = kind != gs::KernelKind::untextured && kind != gs::KernelKind::untextured_blended;
    const bool bilinear = kind == gs::KernelKind::bilinear || kind == gs::KernelKind::bilinear_blended;
    const bool blended = kind == gs::KernelKind::bilinear_blended ||
                         kind == gs::KernelKind::nearest_blended ||
                         kind == gs::KernelKind::untextured_blended;
    gs::testing::reset_gs();
    gs_test::upload(0x00, 0x2000, 4, 0, 0, 256, 256, gs_test::random_bytes(0x40000, 3));
    gs::WriteRegister(0x4C, 0x80000);           // FRAME_1: page 0, 512 wide, PSMCT32
    gs::WriteRegister(0x4E, 0x1000080);         // ZBUF_1: page 128, PSMZ24
    gs::WriteRegister(0x47, 0x50000);           // TEST_1: ZTE, GEQUAL
    gs::WriteRegister(0x40, 0x1BF000001FF0000); // SCISSOR_1: 0..511 x 0..447
    gs::WriteRegister(0x06, 0x620012000);       // TEX0_1: 256 x 256 PSMCT32 with TCC
    gs::WriteRegister(0x14, bilinear ? 32 : 0); // TEX1_1: MMAG
    gs::WriteRegister(0x42, 68);                // ALPHA_1
    gs::WriteRegister(0x00, 0x10B | (textured ? 0x10 : 0) | (blended ? 0x40 : 0)); // Gouraud triangles, UV
    gs::WriteRegister(0x01, 0x80808080);
}

// Each kernel on one thread over the fill test's frame, one call a pixel.
void pixel_kernel(benchmark::State& state) {
    const auto kind = gs::KernelKind(state.range(0));
    fill_setup(kind);
    const gs::PixelState s = gs::MakePixelState(false, false);
    const gs::PixelKernelFunction kernel = gs::KernelFunction(kind);
    const std::int32_t colour[4] = {128, 128, 128, 96};
    std::uint32_t z = 1000;
    std::int64_t written = 0;
    for (auto _ : state) {
        z += 256;
        for (std::uint32_t y = 0; y < 448; ++y)
            for (std::uint32_t x = 0; x < 512; ++x)
                written += kernel(s, x, y, z, colour, float(x) * 0.58f + 0.25f, float(y) * 0.58f + 0.25f);
    }
    benchmark::DoNotOptimize(written);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 512 * 448);
    gs::testing::reset_gs();
}
BENCHMARK(pixel_kernel)->ArgName("kernel")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void vertex(std::uint32_t x, std::uint32_t y, std::uint32_t u, std::uint32_t v, std::uint32_t z) {
    gs::WriteRegister(0x03, u * 16 | std::uint64_t(v * 16) << 16);
    gs::WriteRegister(0x05, x * 16 | std::uint64_t(y * 16) << 16 | std::uint64_t(z) << 32);
}

// Two triangles over the whole 512 x 448 frame, through the registers, on one thread.
void full_frame_triangles(benchmark::State& state) {
    fill_setup(gs::KernelKind(state.range(0)));
    std::uint32_t z = 1000;
    for (auto _ : state) {
        ++z;
        vertex(0, 0, 0, 0, z), vertex(512, 0, 300, 0, z), vertex(0, 448, 0, 260, z);
        vertex(512, 0, 300, 0, z), vertex(512, 448, 300, 260, z), vertex(0, 448, 0, 260, z);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 512 * 448);
    gs::testing::reset_gs();
}
BENCHMARK(full_frame_triangles)->ArgName("kernel")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// 8 x 8 textured sprites (nearest, UV) all over the frame: the cost of setting a primitive up.
void small_textured_sprites(benchmark::State& state) {
    fill_setup(gs::KernelKind::nearest);
    gs::WriteRegister(0x00, 0x156); // sprites, TME, FST
    std::uint32_t i = 0;
    for (auto _ : state) {
        const std::uint32_t x = (i * 8) % 504, y = (i * 8 / 504 * 8) % 440;
        ++i;
        vertex(x, y, x % 248, y % 248, 2000);
        vertex(x + 8, y + 8, x % 248 + 8, y % 248 + 8, 2000);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    gs::testing::reset_gs();
}
BENCHMARK(small_textured_sprites);

// The read-out of a displayed 640 x 448 frame, PSMCT32 or PSMCT16, without the window.
void frame_read_out(benchmark::State& state) {
    const auto psm = std::uint32_t(state.range(0));
    gs::testing::reset_gs();
    gs::testing::present_without_window(true);
    std::memcpy(gs::memory(), gs_test::random_bytes(gs::memory_size, 5).data(), gs::memory_size);
    gs::WritePrivileged(0x12000000, 1, 8);
    gs::WritePrivileged(0x12000070, 10 << 9 | std::uint64_t(psm) << 15, 8);
    gs::WritePrivileged(0x12000080, 639ull << 32 | 447ull << 44, 8);
    for (auto _ : state)
        gs::Present();
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 640 * 448);
    gs::testing::present_without_window(false);
    gs::testing::reset_gs();
}
BENCHMARK(frame_read_out)->ArgName("psm")->Arg(0x00)->Arg(0x02)->Unit(benchmark::kMillisecond);

// Decoding a 256 x 256 texture out of GS memory, by format.
void texture_decode(benchmark::State& state) {
    const auto psm = std::uint32_t(state.range(0));
    gs::testing::reset_gs();
    gs::testing::set_switches({.no_texture_cache = true});
    std::memcpy(gs::memory(), gs_test::random_bytes(gs::memory_size, 4).data(), gs::memory_size);
    gs::WriteRegister(0x06, 0x20012000ull | std::uint64_t(psm) << 20 | 8ull << 26 | 8ull << 30 | 1ull << 61 |
                                0x100ull << 37);
    // TEX0 is still queued for the GS thread: without the drain the loop would read the previous texture.
    gs::DrainQueue();
    for (auto _ : state)
        benchmark::DoNotOptimize(gs::GetTexture(gs::registers.ctx[0]).texels.get());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 256 * 256);
    gs::testing::set_switches({});
    gs::testing::reset_gs();
}
BENCHMARK(texture_decode)->ArgName("psm")->Arg(0x00)->Arg(0x13)->Arg(0x14)->Unit(benchmark::kMicrosecond);

} // namespace

// The settings overlay's picture for a full-HD client area, as the window draws it after each change.
void overlay_draw(benchmark::State& state) {
    overlay::testing::reset_overlay();
    overlay::Toggle();
    overlay::Picture picture;
    const qor::Settings settings;
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay::Draw(settings, 1920, 1080, picture));
    overlay::testing::reset_overlay();
}
BENCHMARK(overlay_draw)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
