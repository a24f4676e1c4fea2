// The GPU renderer's figures: cached texture uploads beside a plain copy of the same texels, a waiting
// and a non-waiting depth read-back of 640 x 448, and the memory of a 640-wide frame's target and
// depth buffer per scale. Needs a display (xvfb-run -a -s "-screen 0 1920x1080x24"); under Mesa's
// llvmpipe the GL figures are the processor's, so only the ratios count.
#include "host/window.h"
#include "native/base/switches.h"
#include "native/gs/bench/gpu_start.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/present/presenter.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives two triangles that share the diagonal and cover the rectangle from the origin to (x1, y1),
// all at one depth. The 32-bit z becomes a fraction of 2^32: 256 gives 2^-24. The division is done
// in double, so z is rounded once, on the way to float.
std::vector<gpu::Vertex> sprite(float x1, float y1, std::uint32_t z) {
    const float d = float(double(z) / 4294967296.0);
    auto at = [&](float x, float y) { return gpu::Vertex{x, y, d, 1, 1, 1, 128, 0, 0, 1, 0, 0}; };
    return {at(0, 0), at(x1, 0), at(0, y1), at(x1, 0), at(x1, y1), at(0, y1)};
}

// The GL_ALWAYS test with depth writes on makes each draw replace what the buffer held, whatever
// the earlier depth was. Sizes go in as scaled pixels: a 640-wide target at scale 4 gives 2560 for
// both the constant and the scissor's far edge.
gpu::DrawState depth_state(gpu::Target* t, gpu::DepthBuffer* d) {
    gpu::DrawState s;
    s.target = t;
    s.depth = d;
    s.depth_func = GL_ALWAYS;
    s.depth_write = true;
    const float n = float(gpu::Scale());
    s.constants.target[0] = n * float(t->width);
    s.constants.target[1] = n * float(t->height);
    s.constants.target[2] = n;
    s.constants.target[3] = 0.5f;
    s.scissor[2] = gpu::Scale() * t->width;
    s.scissor[3] = gpu::Scale() * t->height;
    return s;
}

// Mean milliseconds of one read. Each round draws first, so that every read finds depth newly
// written by the GPU. The count must be above zero because the total is divided by it.
double read_ms(gpu::Target* t, gpu::DepthBuffer* d, int reads) {
    std::vector<std::uint32_t> values;
    double total = 0;
    for (int i = 0; i < reads; ++i) {
        // The depth changes each round (256, 512, 768 and so on), so no draw repeats the values of
        // the one before.
        const std::vector<gpu::Vertex> v = sprite(640, 448, std::uint32_t(i + 1) << 8);
        gpu::Queue(depth_state(t, d), v.data(), v.size());
        gpu::Flush();
        glFinish(); // the draw is not part of the read's time
        const auto start = Clock::now();
        // The buffer's page becomes a block address, 32 blocks to a page: page 100 is block 3200.
        // A failed read is reported, but its time still enters the mean.
        if (!gpu::ReadDepth(d->zbp * 32, 0, 0, 640, 448, values))
            std::fprintf(stderr, "a depth read-back failed\n");
        total += seconds_since(start);
    }
    return total * 1000 / reads;
}

} // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 60;
    // Owned here so that the window outlives the presenter's release at the end.
    std::unique_ptr<host::Window> window;
    if (!gpu_bench::start_renderer("gpu bench", window))
        return 1;

    // Uploads: 256 distinct 256 x 256 textures.
    constexpr int count = 256, side = 256;
    std::mt19937 random(1);
    std::vector<std::shared_ptr<std::uint32_t[]>> textures;
    for (int i = 0; i < count; ++i) {
        textures.emplace_back(new std::uint32_t[side * side]);
        for (int j = 0; j < side * side; ++j)
            textures.back()[j] = random();
    }
    auto start = Clock::now();
    for (auto& t : textures)
        gpu::CachedTexture({t, side, side, false});
    // GL may return from an upload call before the work is done; without this the clock would stop
    // too early.
    glFinish();
    const double upload_s = seconds_since(start);
    // Allocated and zeroed before the clock starts, so only the copying is timed. All 256 textures
    // go into this one 256 KiB buffer.
    std::vector<std::uint32_t> copy(side * side);
    start = Clock::now();
    for (auto& t : textures)
        std::memcpy(copy.data(), t.get(), copy.size() * 4);
    const double copy_s = seconds_since(start);
    const double texels = double(count) * side * side;
    fmt::print("texture uploads: {:.1f} Mtexel/s; a plain copy {:.1f} Mtexel/s (ratio {:.3f})\n",
               texels / upload_s / 1e6, texels / copy_s / 1e6, copy_s / upload_s);

    gpu::Target* t = gpu::GetTarget(0, 10, false);
    gpu::DepthBuffer* d = gpu::GetDepth(100, t->width, t->height);
    const double not_waiting = read_ms(t, d, reads);
    // The first run used the switches as they stood at the start. Changing the environment is not
    // enough by itself: the switches have to be read again before the second run.
    setenv("QOR_DEPTH_READ_WAIT", "1", 1);
    qor::read_runtime_switches();
    const double waiting = read_ms(t, d, reads);
    fmt::print("depth read-back 640 x 448: {:.2f} ms waiting, {:.2f} ms not waiting (ratio {:.2f})\n",
               waiting, not_waiting, not_waiting / waiting);

    // The target and depth buffer are fetched again after each scale change, and their bytes are
    // counted from the textures' real sizes at 4 bytes a texel.
    for (std::int32_t scale : {1, 4, 8}) {
        gpu::SetScale(scale);
        gpu::Target* target = gpu::GetTarget(0, 10, false);
        gpu::DepthBuffer* depth = gpu::GetDepth(100, target->width, target->height);
        const double bytes = 4.0 * target->texture.width() * target->texture.height() +
                             4.0 * depth->texture.width() * depth->texture.height();
        fmt::print("scale {}: target and depth buffer of a 640-wide frame {:.1f} MiB\n", scale,
                   bytes / (1 << 20));
    }
    // The renderer is switched off while the presenter, which made the GS context, still exists.
    gpu::SetEnabled(false);
    present::Release();
    return 0;
}
