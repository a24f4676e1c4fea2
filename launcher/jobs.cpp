/*
 * Runs at most one background job at a time and shares its state through JobState. start_job
 * resets that state, start_job_thread runs the body on job_thread, and the body closes with
 * finish_job, which posts the job's kind so that the results can be read on the window's thread.
 * The texts and the result are guarded by the job's lock.
 */
#include "launcher/jobs.h"

#include "host/window.h"
#include "launcher/actions.h"
#include "launcher/game_run.h"
#include "launcher/launcher_ini.h"
#include "launcher/prepare_job.h"
#include "launcher/window.h"

#include <system_error>
#include <thread>

namespace qor {

namespace {

// The thread of the current or last job; joined by the next start and at exit, never detached.
std::thread job_thread;

} // namespace

bool start_job_thread(JobState& job, std::int32_t kind, std::function<void()> body) {
    if (!start_job(job, kind))
        return false;
    try {
        job_thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        // No body will run to call finish_job, so running is cleared here; otherwise every later
        // start would be refused.
        job.running = false;
        return false;
    }
    return true;
}

JobPoster post_to_window() {
    return [](std::int32_t kind) { host::post_user_event(event_job_done, kind); };
}

bool start_job(JobState& job, std::int32_t kind) {
    if (job.running)
        return false;
    // The previous thread may still be posting its event after clearing running. It must be joined
    // before job_thread is reassigned, as assigning over a joinable std::thread ends the program.
    join_job_thread();
    job.kind = kind;
    job.running = true;
    job.cancel = false;
    job.end_unhandled = false;
    job.progress = 0;
    job.bytes_done = 0;
    job.bytes_total = 0;
    job.start_time = now_seconds();
    std::lock_guard guard(job.lock);
    job.status.clear();
    job.message.clear();
    job.result = 0;
    return true;
}

void finish_job(JobState& job, std::string message, const JobPoster& post, std::int32_t result) {
    // Read before `running` clears: from then on the window's thread may start the next job.
    const std::int32_t kind = job.kind;
    {
        std::lock_guard guard(job.lock);
        job.message = std::move(message);
        job.result = result;
    }
    // Set before running clears, so whoever sees the job ended also finds its end unhandled.
    // on_job_done exchanges it for false, which lets one event through per job.
    job.end_unhandled = true;
    job.running = false;
    if (post)
        post(kind);
}

void set_job_status(JobState& job, std::string_view text) {
    std::lock_guard guard(job.lock);
    job.status = text;
}

std::string job_status(JobState& job) {
    std::lock_guard guard(job.lock);
    return job.status;
}

std::string job_message(JobState& job) {
    std::lock_guard guard(job.lock);
    return job.message;
}

std::int32_t job_result(JobState& job) {
    std::lock_guard guard(job.lock);
    return job.result;
}

void join_job_thread() {
    if (job_thread.joinable())
        job_thread.join();
}

bool start_check_package(JobState& job, const InstallPaths& paths, const std::filesystem::path& disc_folder,
                         JobPoster post) {
    // The paths are captured by copy because the thread outlives this call; the job is captured by
    // reference and must outlive the thread.
    return start_job_thread(job, kind_check_package, [&job, paths, disc_folder, post = std::move(post)] {
        job_check_package(job, paths, disc_folder, post);
    });
}

bool start_prepare(JobState& job, const InstallPaths& paths, const std::filesystem::path& disc_folder,
                   JobPoster post) {
    return start_job_thread(job, kind_prepare, [&job, paths, disc_folder, post = std::move(post)] {
        job_prepare(job, paths, disc_folder, post);
    });
}

void show_busy_toast() {
    show_toast(busy_text);
}

} // namespace qor
