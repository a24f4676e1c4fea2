#include "native/gs/jobs.h"

namespace gs {

namespace {
Job local_job;
} // namespace

// No job workers exist yet: every job is drawn by the time its submission returns.
bool HasJobWorkers() {
    return false;
}

Job& TakeJob() {
    return local_job;
}

void WaitJobs(std::uint64_t, WaitKind) {}

void WaitAll() {}

void WaitRect(const Layout&, std::int32_t, std::int32_t, std::int32_t, std::int32_t, WaitKind) {}

void WaitTexturePages(const std::vector<std::uint32_t>&) {}

void ParallelFor(int first, int last, const std::function<void(int)>& task) {
    for (int i = first; i <= last; ++i)
        task(i);
}

} // namespace gs
