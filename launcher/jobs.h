// The one background job and the record through which it and the window's thread talk.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qor {

enum JobKind : std::int32_t {
    job_none = 0,
    job_copy = 1,
    job_verify = 2,
    job_prepare = 3,
    job_check_package = 4
};

struct JobState {
    std::atomic<std::int32_t> kind{job_none};
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    std::atomic<double> progress{0};
    std::atomic<std::int64_t> bytes_done{0};
    std::atomic<std::int64_t> bytes_total{0};
    std::atomic<double> start_time{0};
    std::mutex lock; // guards the three below
    std::string status;
    std::string message;
    std::int32_t result = 0;
};

// Joins the job thread when one has run (at exit).
void join_job_thread();

// Jobs seam: the wizard's and the pages' reaction to a job's end (the jobs issue builds it).
void on_job_done(std::int32_t kind);

} // namespace qor
