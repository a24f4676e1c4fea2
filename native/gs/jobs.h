// Drawing jobs and the parallel-for pool. Without workers every drawing job runs on the thread that
// submits it, so the waits return at once and a parallel loop runs on its caller.
#pragma once

#include "native/gs/memory.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace gs {

// What a wait is for; indexes the wait counters of the statistics.
enum WaitKind : std::uint32_t { wait_texture, wait_upload, wait_palette, wait_display, wait_full };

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
