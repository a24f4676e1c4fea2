#include "native/gs/jobs.h"

namespace gs {

// No job workers exist yet: every job has been drawn by the time its submission returns.
void WaitJobs(std::uint64_t, WaitKind) {}

void WaitAll() {}

void WaitRect(const Layout&, std::int32_t, std::int32_t, std::int32_t, std::int32_t, WaitKind) {}

void WaitTexturePages(const std::vector<std::uint32_t>&) {}

void ParallelFor(int first, int last, const std::function<void(int)>& task) {
    for (int i = first; i <= last; ++i)
        task(i);
}

} // namespace gs
