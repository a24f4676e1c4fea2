// The one background job and the record through which it and the window's thread talk.
#pragma once

#include "launcher/disc_folder.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qor {

enum JobKind : std::int32_t {
    kind_none = 0,
    kind_copy = 1,
    kind_verify = 2,
    kind_prepare = 3,
    kind_check_package = 4
};

struct JobState {
    std::atomic<std::int32_t> kind{kind_none};
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    std::atomic<double> progress{0};
    std::atomic<std::int64_t> bytes_done{0};
    std::atomic<std::int64_t> bytes_total{0};
    std::atomic<double> start_time{0};
    // From finish_job until on_job_done has taken the end: a late or repeated end event finds it false.
    std::atomic<bool> end_unhandled{false};
    std::mutex lock; // guards the three below
    std::string status;
    std::string message;
    std::int32_t result = 0;
};

// How a job tells the window's thread that it has ended: called once, on the job's thread, with the
// job's kind, after the message and result are stored.
using JobPoster = std::function<void(std::int32_t kind)>;
// The launcher window's poster: the user event (event_job_done) with the kind as its value.
JobPoster post_to_window();

// Claims the record for a new job of that kind; false while a job runs. Joins the thread of the last
// job first.
bool start_job(JobState& job, std::int32_t kind);
// Ends the job: message (empty on success) and result are stored before `running` is cleared, then the
// poster is called. The last thing a job does towards the window.
void finish_job(JobState& job, std::string message, const JobPoster& post, std::int32_t result = 0);
void set_job_status(JobState& job, std::string_view text);
std::string job_status(JobState& job);
std::string job_message(JobState& job);
std::int32_t job_result(JobState& job);
// Joins the job thread when one has run (at exit).
void join_job_thread();

// Claims the record and runs body on the job thread. A thread that cannot be made gives the record
// back, so the refusal is the caller's to report as for a running job.
bool start_job_thread(JobState& job, std::int32_t kind, std::function<void()> body);
// Starters: false, starting nothing, while a job runs. The body gets copies of the inputs.
bool start_check_package(JobState& job, const InstallPaths& paths, const std::filesystem::path& disc_folder,
                         JobPoster post);
bool start_prepare(JobState& job, const InstallPaths& paths, const std::filesystem::path& disc_folder,
                   JobPoster post);

// What a caller outside the wizard shows when a starter refused because another job runs.
inline constexpr std::string_view busy_text =
    "The launcher is still busy with another task - try again in a moment.";
void show_busy_toast();

// The pages' reaction to a job's end, on the window's thread (the event of post_to_window). An end that
// is not the last job's, or that was taken already, or that arrives while a newer job runs, changes
// nothing.
void on_job_done(std::int32_t kind);

} // namespace qor
