// Drawing jobs and the two kinds of GS worker threads. The job ring takes every software drawing job in
// submission order; each job worker walks all jobs and draws only its own bands of 8 rows, so two
// overlapping jobs are drawn in order on every row without locks. Readers of GS memory wait only for the
// jobs that write (or, for uploads, read) the pages they need. The parallel-for pool runs data-parallel
// loops: big texture decodes, big primitives without job workers, the frame read-out.
#pragma once

#include "native/gs/memory.h"
#include "native/gs/primitives.h"
#include "native/gs/raster/pixel_state.h"

#include <cstdint>
#include <functional>
#include <string>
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
    // How many workers have a band in the box; set when the job is published.
    std::int32_t drawing_workers = 0;
};
inline constexpr std::uint32_t job_triangle = 0;
inline constexpr std::uint32_t job_sprite = 1;

// Slots of the job ring; the job with sequence s lives in slot (s - 1) & (ring_slots - 1).
inline constexpr std::uint64_t ring_slots = 0x4000;

// Job workers for a QOR_GS_THREADS value (null: unset) and a hardware thread count: 0 or 2..16.
int JobWorkerCount(const char* setting, unsigned hardware_threads);
// Parallel-for pool threads for the same: 0..15.
int PoolThreadCount(const char* setting, unsigned hardware_threads);
// The first row of a job's box that worker a of c draws: its first band at or after the box's.
std::int32_t FirstBandRow(std::int32_t y0, int worker, int workers);
// How many of c workers have a band in rows y0..y1.
std::int32_t DrawingWorkers(std::int32_t y0, std::int32_t y1, int workers);

// Whether drawing jobs go to the job workers.
bool HasJobWorkers();
// The slot for the next job: without workers, or while the primitive log is on, the local job.
Job& TakeJob();
// Publishes a filled slot as the next job: its box's pages name it as their newest writer (and, for a
// sprite read straight from a texture, the texture's pages as their newest reader), then the workers
// are woken.
void PublishJob(const std::vector<std::uint32_t>& written_pages,
                const std::vector<std::uint32_t>& read_pages);
// Small jobs reach the workers in batches; this shows them every job published so far. Every wait for
// jobs does it first.
void FlushJobs();
// Counts the pixels a job drew (on any thread): the written and textured pixels, its frame page's, and
// the thread's shaded pixels.
void AccountPixels(const Job& job, std::uint64_t pixels);
// The lowest sequence all workers have drawn, refreshed when below the sequence.
std::uint64_t LowestProgress(std::uint64_t sequence);

// Waits until every job up to that sequence is drawn.
void WaitJobs(std::uint64_t sequence, WaitKind kind);
// Waits until every submitted job is drawn.
void WaitAll();
// Waits for the jobs that write any page of the rectangle (inclusive bounds).
void WaitRect(const Layout& layout, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
              WaitKind kind);
// As WaitRect, also for the queued jobs that read any of the pages straight from memory: an upload
// must not change a texture before the jobs drawn from it have read it.
void WaitUploadRect(const Layout& layout, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                    std::uint32_t y1);
// Waits for the jobs that write any of the pages.
void WaitTexturePages(const std::vector<std::uint32_t>& pages);
// Before a job writes the pages through this layout: waits for the queued jobs that wrote any of them
// through another one, and names the layout as the pages' newest. The workers split each job by its own
// rows, so two layouts over one page would reach it from different workers, in either order.
void WaitOtherLayoutWriters(const Layout& layout, const std::uint32_t* pages, std::size_t count);
// Runs task(i) for every i of first..last (inclusive) and returns when all have run. Only the thread
// that applies GS commands calls it.
void ParallelFor(int first, int last, const std::function<void(int)>& task);
// The log of long texture waits (at most 12 lines).
std::string WaitLogLines();

namespace testing {
// The workers and the pool again, with these counts (job workers below 2 mean none).
void restart_job_threads(int job_workers, int pool_threads);
// Workers draw no job from this sequence on (0: no hold).
void hold_workers_at(std::uint64_t sequence);
// Loops the parallel-for pool's threads have shared.
std::uint64_t pool_loops();
// Time-stamp ticks a job worker spins before it sleeps.
void set_worker_spin_limit(std::uint64_t ticks);
// Jobs submitted to the ring since its start.
std::uint64_t submitted_jobs();
// An empty wait log and no pending pages.
void reset_jobs();
} // namespace testing

} // namespace gs
