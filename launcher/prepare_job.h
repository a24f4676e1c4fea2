// The preparation job: the recompiler's package command on the disc's program, its output in
// prepare.log, its progress lines as a status and a moving bar, and its cancellation.
#pragma once

#include "host/process.h"
#include "launcher/disc_folder.h"
#include "launcher/jobs.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace qor {

// The phase the bar moves through, shared by the job thread (writes) and the animator (reads).
struct PreparePhase {
    std::atomic<double> from{0};
    std::atomic<double> to{0};
    std::atomic<double> phase_start{0}; // now_seconds
    std::atomic<double> duration{1};    // seconds, above 0
};

// Seconds over which the compile phase is paced: the recompiler spreads compilation over the hardware
// threads (0 or 1 reported: one).
double compile_phase_seconds(unsigned hardware_threads);
// Where the bar stands at t phase durations: quick at first, approaching `to` without reaching it.
double phase_progress(double from, double to, double t);

// The recompiler's output split into lines: each is logged with one LF, becomes the last line when not
// empty, and moves the phase and status when it begins a step.
class PrepareOutput {
public:
    // log may be null (prepare.log could not be opened): lines are then not logged.
    PrepareOutput(JobState& job, PreparePhase& phase, std::FILE* log, unsigned hardware_threads);
    // A block as read from the pipe; lines may be split across blocks.
    void feed(std::string_view bytes);
    // The end of the output: bytes after the last line end are a line of their own.
    void finish();
    void handle_prepare_line(std::string line);
    const std::string& last_line() const { return last_line_; }

private:
    JobState& job_;
    PreparePhase& phase_;
    std::FILE* log_;
    unsigned hardware_threads_;
    std::string pending_;
    std::string last_line_;
};

// The job body (kind 3); ends with finish_job on every path.
void job_prepare(JobState& job, const InstallPaths& paths, const std::filesystem::path& disc_folder,
                 const JobPoster& post);
// The animator thread: every 100 ms until the child has ended, moves the bar and, once the job is
// cancelled, kills the child.
void animate_prepare_progress(host::Child& child, PreparePhase& phase, JobState& job);

} // namespace qor
