// Drawing jobs and the parallel-for pool. Without workers every drawing job runs on the thread that
// submits it, so the waits return at once and a parallel loop runs on its caller.
#pragma once

#include "native/gs/memory.h"
#include "native/gs/primitives.h"
#include "native/gs/raster/pixel_state.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace gs {

// What a wait is for; indexes the wait counters of the statistics.
enum WaitKind : std::uint32_t { wait_texture, wait_upload, wait_palette, wait_display, wait_full };

// An edge function: its value at the centre of the box's top-left pixel and its steps per pixel and
// per row.
struct Edge {
    std::int64_t value = 0, dx = 0, dy = 0;
};

// One software drawing job: the pixel state and the set-up of a sprite or a triangle.
struct Job {
    std::uint32_t kind = 0; // job_triangle or job_sprite
    PixelState state;
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0; // inclusive pixel box, inside the scissor
    // Triangle: vertex k is weighted by edge k over the doubled area.
    Vertex vertices[3] = {};
    double inverse_area = 0.0;
    Edge edges[3];
    std::int32_t flat_colour[4] = {}; // of the vertex that completed the triangle
    // Sprite.
    std::int32_t colour[4] = {};
    std::uint32_t z = 0;
    float ua = 0, ub = 0, va = 0, vb = 0; // texels at the left and right, top and bottom edge
    float width = 1.0f, height = 1.0f;    // 1/16 pixel
    std::int32_t left = 0, top = 0;       // 1/16 pixel
};
inline constexpr std::uint32_t job_triangle = 0;
inline constexpr std::uint32_t job_sprite = 1;

// Whether drawing jobs go to workers; until the workers exist, never.
bool HasJobWorkers();
// The slot for the next job: without workers, or while the primitive log is on, the local job.
Job& TakeJob();

// Waits until every job up to that sequence is drawn.
void WaitJobs(std::uint64_t sequence, WaitKind kind);
// Waits until every submitted job is drawn.
void WaitAll();
// Waits for the jobs that write any page of the rectangle (inclusive bounds).
void WaitRect(const Layout& layout, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
              WaitKind kind);
// Waits for the jobs that write any of the pages.
void WaitTexturePages(const std::vector<std::uint32_t>& pages);
// Runs task(i) for every i of first..last (inclusive) and returns when all have run.
void ParallelFor(int first, int last, const std::function<void(int)>& task);

} // namespace gs
