// The software GS with its threads, measured side by side in one run: the fill test by worker count,
// whole reference frames without and with workers, small sprites through the job ring, the game
// thread's cost of a queued register write, and the memory the rings take.
#include "native/gs/async_queue.h"
#include "native/gs/gs.h"
#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/raster/rasteriser.h"
#include "native/gs/stats.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/window.h"

#include "host/process.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace reg = gs_reference::reg;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of every thread of the process so far.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void fill_tests(int default_workers) {
    std::printf("fill test (Mpixel/s; goal for bilinear + blend with 8 workers: >= 1200)\n");
    std::printf("  %-22s %10s %10s %16s %22s %10s\n", "workers", "flat", "bilinear", "bilinear+blend",
                "one pixel at a time", "of goal");
    // 0: one thread draws everything; 1: no workers, the caller and one pool thread share big jobs.
    const int counts[] = {0, 1, 2, 4, 8, default_workers};
    for (int n : counts) {
        gs_test::use_threads(n, n, true);
        gs::FillTest(10, true, true); // warm-up
        // The rows a pixel at a time, as before the spans, measured beside them.
        gs::testing::use_spans(false);
        const double blend_pixels = gs::FillTest(60, true, true);
        gs::testing::use_spans(true);
        const double cpu_start = process_cpu_seconds();
        const double blend = gs::FillTest(60, true, true);
        const double cpu = process_cpu_seconds() - cpu_start;
        const double bilinear = gs::FillTest(60, true, false);
        const double flat = gs::FillTest(60, false, false);
        const std::string name = (n == default_workers ? "default " : "") + std::to_string(n) +
                                 (n == 0   ? " (one thread)"
                                  : n == 1 ? " (no workers)"
                                           : "");
        std::printf("  %-22s %10.0f %10.0f %16.0f %15.0f (%.1fx) %9.2fx\n", name.c_str(), flat, bilinear,
                    blend, blend_pixels, blend / blend_pixels, blend / 1200);
        // Where the game side's time went in the runs of this count.
        const gs::Stats& stats = *gs::GetStats();
        // Pixels per second of processor time, every thread's: what the drawing costs, whatever share
        // of the machine the threads were given.
        std::printf(
            "  %-22s bilinear+blend %.0f Mpixel per processor second; texture decodes %llu, waits %.0f ms "
            "(texture %.0f, full %.0f)\n",
            "", 60.0 * 512 * 448 / 1e6 / cpu, static_cast<unsigned long long>(stats.texture_decodes),
            double(stats.wait_time) / 1e6, double(stats.wait_time_by_kind[gs::wait_texture]) / 1e6,
            double(stats.wait_time_by_kind[gs::wait_full]) / 1e6);
    }
    std::printf("  peak resident memory so far: %.1f MiB\n", double(peak_resident_kib()) / 1024);
}

// Every reference scene drawn and presented, start to finish.
void reference_frames() {
    const auto& scenes = gs_reference::reference_scenes();
    std::printf("reference scenes, drawn and presented (%zu scenes, queue on)\n", scenes.size());
    double first = 0;
    for (int n : {0, 8}) {
        gs_test::use_threads(n, n, true);
        constexpr int rounds = 20;
        const auto start = Clock::now();
        for (int round = 0; round < rounds; ++round)
            for (const gs_reference::Scene& scene : scenes) {
                gs::testing::reset_gs();
                gs::testing::present_without_window(true);
                gs_test::play(scene.script);
                gs::WritePrivileged(0x12000000, 1, 8);
                gs::WritePrivileged(
                    0x12000070,
                    (scene.frame.base_block / 32) | scene.frame.buffer_width << 9 | scene.frame.psm << 15, 8);
                gs::WritePrivileged(0x12000080,
                                    std::uint64_t(scene.frame.width - 1) << 32 |
                                        std::uint64_t(scene.frame.height - 1) << 44,
                                    8);
                gs::Present();
                gs_test::settle();
            }
        const double s = seconds_since(start);
        const double per_scene = s / double(rounds * scenes.size());
        if (n == 0)
            first = per_scene;
        std::printf("  QOR_GS_THREADS=%d: %.3f ms a scene, %.0f scenes/s (%.2fx the time without workers)\n",
                    n, per_scene * 1e3, 1 / per_scene, per_scene / first);
    }
}

// 8 x 8 textured sprites all over a 512 x 448 frame.
void small_sprites() {
    std::printf("8 x 8 textured sprites (nearest, UV)\n");
    double first = 0;
    for (const auto& [n, async] : {std::pair{0, false}, {0, true}, {8, false}, {8, true}}) {
        gs_test::use_threads(n, n, async);
        gs_test::upload(0x00, 0x2000, 4, 0, 0, 256, 256, gs_test::random_bytes(0x40000, 3));
        gs::WriteRegister(reg::frame_1, 0x80000);
        gs::WriteRegister(reg::zbuf_1, 0x1000080);
        gs::WriteRegister(reg::test_1, 0x50000);
        gs::WriteRegister(reg::scissor_1, 0x1BF000001FF0000);
        gs::WriteRegister(reg::tex0_1, 0x620012000);
        gs::WriteRegister(reg::prim, 0x156);
        constexpr std::uint32_t count = 400000;
        const auto start = Clock::now();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t x = (i * 8) % 504, y = (i * 8 / 504 * 8) % 440;
            gs::WriteRegister(reg::uv, (x % 248) * 16 | std::uint64_t((y % 248) * 16) << 16);
            gs::WriteRegister(reg::xyz2, x * 16 | std::uint64_t(y * 16) << 16 | 2000ull << 32);
            gs::WriteRegister(reg::uv, (x % 248 + 8) * 16 | std::uint64_t((y % 248 + 8) * 16) << 16);
            gs::WriteRegister(reg::xyz2, (x + 8) * 16 | std::uint64_t((y + 8) * 16) << 16 | 2000ull << 32);
        }
        gs_test::settle();
        const double rate = count / seconds_since(start);
        if (first == 0)
            first = rate;
        std::printf("  QOR_GS_THREADS=%d QOR_GS_ASYNC=%d: %.2f million sprites/s (%.2fx)\n", n, int(async),
                    rate / 1e6, rate / first);
    }
}

// What a register write costs the game thread: queued (bursts that fit the command ring, the time of
// the bursts alone, then until applied), and applied at once.
void register_writes() {
    std::printf("one register write (RGBAQ) on the game thread\n");
    for (const bool async : {false, true}) {
        gs_test::use_threads(0, 0, async);
        gs::WriteRegister(reg::rgbaq, 0);
        constexpr int bursts = 100, burst = 100000;
        double producer = 0;
        const auto start = Clock::now();
        for (int b = 0; b < bursts; ++b) {
            const auto burst_start = Clock::now();
            for (int i = 0; i < burst; ++i)
                gs::WriteRegister(reg::rgbaq, std::uint64_t(i));
            producer += seconds_since(burst_start);
            gs_test::settle();
        }
        const double applied = seconds_since(start);
        std::printf("  QOR_GS_ASYNC=%d: %.2f ns a write on the game thread (%.2f ns until applied)\n",
                    int(async), producer / (bursts * burst) * 1e9, applied / (bursts * burst) * 1e9);
    }
}

void memory() {
    std::printf("memory\n");
    std::printf("  a job slot: %zu bytes; the job ring: %.1f MiB; the command ring: %.1f MiB; the data ring: "
                "%.0f MiB (zero pages until used)\n",
                sizeof(gs::Job), double(sizeof(gs::Job) * gs::ring_slots) / (1 << 20),
                double(sizeof(gs::AsyncCommand) * gs::command_slots) / (1 << 20),
                double(gs::data_ring_bytes) / (1 << 20));
    std::printf("  peak resident memory of this run: %.1f MiB\n", double(peak_resident_kib()) / 1024);
}

} // namespace

int main(int argc, char** argv) {
    const unsigned hardware = host::usable_processors();
    const int default_workers = gs::JobWorkerCount(nullptr, hardware);
    std::printf("%u usable hardware threads: %d job workers, %d pool threads by default\n", hardware,
                default_workers, gs::PoolThreadCount(nullptr, hardware));
    // One part alone when named: fill, scenes, sprites, writes.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "fill")
        fill_tests(default_workers);
    if (only.empty() || only == "scenes")
        reference_frames();
    if (only.empty() || only == "sprites")
        small_sprites();
    if (only.empty() || only == "writes")
        register_writes();
    memory();
    gs_test::use_threads(0, 0, false);
    return 0;
}
