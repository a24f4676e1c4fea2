// The fill test alone, bilinear + blend, in rounds that take one thread, 8 workers and 8 x 8 sprites
// in turns: medians of the rounds in Mpixel/s and in Mpixel per processor second (every thread's time),
// so two builds run one after the other on a loaded machine can be set side by side.
// Usage: gs_fill_bench [rounds] [workers]
#include "native/gs/gs.h"
#include "native/gs/tests/gs_test.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Figures {
    std::vector<double> rate, per_cpu;
};

void fill_round(Figures& f, int frames) {
    gs::FillTest(5, true, true); // warm-up
    const double cpu = process_cpu_seconds();
    f.rate.push_back(gs::FillTest(frames, true, true));
    f.per_cpu.push_back(double(frames) * 512 * 448 / 1e6 / (process_cpu_seconds() - cpu));
}

void vertex(std::uint32_t x, std::uint32_t y, std::uint32_t u, std::uint32_t v, std::uint32_t z) {
    gs::WriteRegister(0x03, u * 16 | std::uint64_t(v * 16) << 16);
    gs::WriteRegister(0x05, x * 16 | std::uint64_t(y * 16) << 16 | std::uint64_t(z) << 32);
}

// 8 x 8 textured sprites (nearest, FST) over a 512 x 448 frame through the queue and the ring, in
// thousands a second.
double sprites_per_second(int count) {
    gs::testing::reset_gs();
    gs_test::upload(0x00, 0x2000, 4, 0, 0, 256, 256, gs_test::random_bytes(0x40000, 3));
    gs::WriteRegister(0x4C, 0x80000);           // FRAME_1: page 0, 512 wide, PSMCT32
    gs::WriteRegister(0x40, 0x1BF000001FF0000); // SCISSOR_1: 0..511 x 0..447
    gs::WriteRegister(0x06, 0x620012000);       // TEX0_1: 256 x 256 PSMCT32 with TCC
    gs::WriteRegister(0x00, 0x156);             // sprites, TME, FST
    gs_test::settle();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const std::uint32_t x = std::uint32_t(i * 8) % 504, y = std::uint32_t(i * 8 / 504 * 8) % 440;
        vertex(x, y, x % 248, y % 248, 2000);
        vertex(x + 8, y + 8, x % 248 + 8, y % 248 + 8, 2000);
    }
    gs_test::settle();
    return double(count) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           1e3;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int workers = argc > 2 ? std::max(2, std::atoi(argv[2])) : 8;
    Figures one, many;
    std::vector<double> sprites_one, sprites_many;
    for (int r = 0; r < rounds; ++r) {
        gs_test::use_threads(0, 0, false);
        fill_round(one, 20);
        sprites_one.push_back(sprites_per_second(200000));
        gs_test::use_threads(workers, workers, true);
        fill_round(many, 60);
        sprites_many.push_back(sprites_per_second(200000));
    }
    std::printf("fill test, bilinear + blend, medians of %d rounds (goal with 8 workers: >= 1200 Mpixel/s)\n",
                rounds);
    std::printf("  one thread:   %7.0f Mpixel/s, %5.0f Mpixel per processor second\n", median(one.rate),
                median(one.per_cpu));
    std::printf("  %d workers:    %7.0f Mpixel/s, %5.0f Mpixel per processor second (%.2fx of goal)\n",
                workers, median(many.rate), median(many.per_cpu), median(many.rate) / 1200);
    std::printf("8 x 8 textured sprites: %.0f thousand/s on one thread, %.0f with %d workers\n",
                median(sprites_one), median(sprites_many), workers);
    gs_test::use_threads(0, 0, false);
    return 0;
}
