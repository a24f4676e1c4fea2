#include "launcher/jobs.h"

#include <thread>

namespace qor {

namespace {

// The thread of the current or last job; joined by the next start and at exit, never detached.
std::thread job_thread;

} // namespace

void join_job_thread() {
    if (job_thread.joinable())
        job_thread.join();
}

void on_job_done(std::int32_t) {}

} // namespace qor
