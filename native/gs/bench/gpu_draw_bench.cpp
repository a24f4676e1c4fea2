// The GPU renderer against the software GS, side by side in one run and through the same GS front doors:
// the fill test's scene at scales 1 and 4, small textured sprites, the whole reference table, and the
// renderer's memory after the table at scales 1, 4 and 8. Every GPU figure ends with a read-back of the
// target, so all GPU work counts. Run under a display (llvmpipe under Xvfb gives ratios, not goals).
#include "native/gs/bench/gpu_start.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/jobs.h"
#include "native/gs/present/presenter.h"
#include "native/gs/stats.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/window.h"

#include "host/window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace reg = gs_reference::reg;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int software_workers = 8;

// The software GS on its workers and queue, the renderer off.
void software() {
    gpu::SetEnabled(false);
    gs_test::use_threads(software_workers, software_workers, true);
}

// The renderer on at the scale; the GS work on this thread, which holds the GS context.
void on_gpu(std::int32_t scale) {
    gs_test::use_threads(0, 0, false);
    gpu::SetEnabled(true);
    gpu::SetScale(scale);
}

// Waits for every draw by reading the frame at page 0 back.
void read_back(std::int32_t fbw) {
    if (const gpu::Target* t = gpu::FindTarget(0, fbw, false))
        (void)gpu::testing::read_target(*t);
}

// Seconds of one round of the work, the best of three.
double best_of_three(const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

void fill_test() {
    constexpr int frames = 30;
    const double pixels = double(frames) * 512 * 448;
    software();
    gs::FillTest(5, true, true);
    const double soft = best_of_three([&] { gs::FillTest(frames, true, true); });
    std::printf("fill test scene (512 x 448, bilinear + blend), Mpixel/s of GS pixels:\n");
    std::printf("  software, %d workers: %8.0f\n", software_workers, pixels / soft / 1e6);
    for (std::int32_t scale : {1, 4}) {
        on_gpu(scale);
        gs::FillTest(5, true, true);
        read_back(10);
        const double gpu = best_of_three([&] {
            gs::FillTest(frames, true, true);
            read_back(10);
        });
        std::printf("  GPU at scale %d:     %8.0f (ratio to software %.2f)\n", scale, pixels / gpu / 1e6,
                    soft / gpu);
    }
}

// 8 x 8 sprites, textured from a 64 x 64 texture, over a 640 x 448 frame.
void sprites(int count) {
    gs::WriteRegister(reg::frame_1, gs_reference::frame_register(0, 10, 0x00));
    gs::WriteRegister(reg::scissor_1, gs_reference::scissor_register(0, 639, 0, 447));
    gs::WriteRegister(reg::xyoffset_1, 0);
    gs::WriteRegister(reg::test_1, 0);
    gs::WriteRegister(
        reg::tex0_1, gs_test::Tex0{.tbp = 0x2800, .tbw = 1, .psm = 0x00, .tw = 6, .th = 6, .tcc = 1}.value());
    gs::WriteRegister(reg::tex1_1, 0);
    gs::WriteRegister(reg::prim, gs_reference::prim_register(6, false, true, false, true));
    gs::WriteRegister(reg::rgbaq, 0x80808080);
    for (int i = 0; i < count; ++i) {
        const std::uint64_t x = std::uint64_t(i * 8 % 632), y = std::uint64_t(i / 79 * 8 % 440);
        gs::WriteRegister(reg::uv, 0);
        gs::WriteRegister(reg::xyz2, (x * 16) | (y * 16) << 16);
        gs::WriteRegister(reg::uv, std::uint64_t(8 * 16) | std::uint64_t(8 * 16) << 16);
        gs::WriteRegister(reg::xyz2, ((x + 8) * 16) | ((y + 8) * 16) << 16);
    }
}

void upload_sprite_texture() {
    gs_reference::ScriptBuilder b;
    b.upload(0x00, 0x2800, 1, 0, 0, 64, 64, gs_test::random_bytes(64 * 64 * 4, 3));
    gs_test::play(b.script);
}

void sprite_test() {
    constexpr int count = 20000;
    software();
    upload_sprite_texture();
    const double soft = best_of_three([&] {
        sprites(count);
        gs_test::settle();
    });
    on_gpu(1);
    upload_sprite_texture();
    sprites(100);
    read_back(10);
    const double gpu = best_of_three([&] {
        sprites(count);
        read_back(10);
    });
    std::printf("8 x 8 textured sprites per second: software %.0f thousand, GPU at scale 1 %.0f thousand "
                "(ratio %.2f)\n",
                count / soft / 1e3, count / gpu / 1e3, soft / gpu);
}

void play_table() {
    for (const gs_reference::Scene& scene : gs_reference::reference_scenes())
        gs_test::play(scene.script);
}

void table_test() {
    const std::size_t scenes = gs_reference::reference_scenes().size();
    constexpr int rounds = 10;
    software();
    play_table();
    const double soft = best_of_three([&] {
        for (int i = 0; i < rounds; ++i)
            play_table();
        gs_test::settle();
    });
    on_gpu(1);
    play_table();
    read_back(1);
    const double gpu = best_of_three([&] {
        for (int i = 0; i < rounds; ++i)
            play_table();
        read_back(1);
    });
    std::printf(
        "the reference table (%zu scenes) per second: software %.1f, GPU at scale 1 %.1f (ratio %.2f)\n",
        scenes, rounds / soft, rounds / gpu, soft / gpu);
}

void memory_test() {
    std::printf("renderer memory after the table (MiB):\n");
    for (std::int32_t scale : {1, 4, 8}) {
        on_gpu(scale);
        play_table();
        read_back(1);
        const gpu::testing::MemoryUse m = gpu::testing::memory_use();
        std::printf("  scale %d: targets %.1f, depth buffers %.1f, cached textures %.2f; %zu targets\n",
                    scale, double(m.targets) / (1 << 20), double(m.depth) / (1 << 20),
                    double(m.textures) / (1 << 20), gpu::testing::target_count());
    }
}

} // namespace

int main() {
    std::unique_ptr<host::Window> window;
    if (!gpu_bench::start_renderer("gpu draw bench", window))
        return 1;
    fill_test();
    sprite_test();
    table_test();
    memory_test();
    gs_test::use_threads(0, 0, false);
    gpu::SetEnabled(false);
    present::Release();
    return 0;
}
