/*
 * Runs the recompiler as a child process and turns its printed lines into a status, a moving bar
 * and a log. job_prepare reads the pipe and feeds PrepareOutput, which starts a new phase when a
 * line matches step_rows. Meanwhile animate_prepare_progress, on a second thread, moves the bar
 * within that phase and kills the child on cancel. Both threads work on the same PreparePhase and
 * JobState, and the animator is joined before the result is posted.
 */
#include "launcher/prepare_job.h"

#include "frontkit/localisation.h"
#include "launcher/launcher_ini.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace qor {

namespace fs = std::filesystem;

namespace {

// The compile phase's pace on one hardware thread.
constexpr double compile_seconds = 416;

// A step the recompiler prints, by the beginning of its line (case-sensitive). A row that does not move
// the bar only names the step.
struct StepRow {
    std::string_view prefix;
    bool moves;
    double from, to, seconds;
    bool per_thread; // seconds are divided among the hardware threads
    std::string_view status;
};

// The first matching prefix is used. The moving ranges join up with the opening phase of
// job_prepare: 0 to 0.08, 0.08 to 0.97, 0.97 to 1.
constexpr StepRow step_rows[] = {
    {"Translated ", true, 0.08, 0.97, compile_seconds, true, "Compiling the game's code for your processor"},
    {"Compiled ", true, 0.97, 1.0, 1, false, "Linking"},
    {"game patch", false, 0, 0, 0, false, "Translating the game's program"},
    {"Relocated", false, 0, 0, 0, false, "Translating the game's program"},
};

void set_phase(PreparePhase& phase, double from, double to, double seconds) {
    phase.from = from;
    phase.to = to;
    phase.duration = seconds;
    phase.phase_start = now_seconds();
}

} // namespace

double compile_phase_seconds(unsigned hardware_threads) {
    // The thread count may be reported as 0 when it is unknown, and then counts as 1. With 8
    // threads the estimate is 416 / 8 = 52 seconds.
    return compile_seconds / std::max(1u, hardware_threads);
}

double phase_progress(double from, double to, double t) {
    t = std::max(0.0, t);
    // Nears the end of the range without reaching it, so a step slower than its estimate still
    // creeps forward. At t = 1 the fraction is 1 - 1 / 2.2, about 0.55, which puts the compile
    // phase near 0.57.
    return from + (to - from) * (1 - 1 / (1 + 1.2 * t));
}

PrepareOutput::PrepareOutput(JobState& job, PreparePhase& phase, std::FILE* log, unsigned hardware_threads)
    : job_(job), phase_(phase), log_(log), hardware_threads_(hardware_threads) {}

// A block may end in the middle of a line. Complete lines are handled and the rest waits in
// pending_, so "Trans" followed by "lated 5" and a line end is matched once, as a whole.
void PrepareOutput::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
        handle_prepare_line(pending_.substr(start, end - start));
    pending_.erase(0, start);
}

// Handles a last line that has no line end. It empties pending_, so a second call does nothing.
void PrepareOutput::finish() {
    if (!pending_.empty())
        handle_prepare_line(std::exchange(pending_, {}));
}

void PrepareOutput::handle_prepare_line(std::string line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (log_) {
        std::fwrite(line.data(), 1, line.size(), log_);
        std::fputc('\n', log_);
    }
    for (const StepRow& row : step_rows) {
        if (!line.starts_with(row.prefix))
            continue;
        if (row.moves)
            set_phase(phase_, row.from, row.to,
                      row.per_thread ? compile_phase_seconds(hardware_threads_) : row.seconds);
        set_job_status(job_, row.status);
        break;
    }
    // Kept for the failure message. The line is moved away here, so this has to follow the logging
    // and the matching.
    if (!line.empty())
        last_line_ = std::move(line);
}

void animate_prepare_progress(host::Child& child, PreparePhase& phase, JobState& job) {
    // The wait both paces the bar and ends the loop once the child has ended. After a kill the
    // loop still goes on until then.
    while (!child.wait_for(100)) {
        const double t = (now_seconds() - phase.phase_start) / phase.duration;
        job.progress = phase_progress(phase.from, phase.to, t);
        if (job.cancel)
            child.kill();
    }
}

void job_prepare(JobState& job, const InstallPaths& paths, const fs::path& disc_folder,
                 const JobPoster& post) {
    if (paths.recompiler_exe.empty()) {
        finish_job(job,
                   "qorrecomp was not found next to the launcher. Install the game again "
                   "(docs/GETTING-STARTED.md).",
                   post);
        return;
    }
    set_job_status(job, "Reading the game's program");
    host::ChildOptions options;
    options.working_folder = paths.root;
    options.output = host::ChildOutput::pipe;
    options.lower_priority = true;
    host::Child child = host::Child::start(
        paths.recompiler_exe,
        {"package", child_path_text(disc_folder / "SLUS_990.01"), child_path_text(paths.code_library)},
        options);
    if (!child.started()) {
        finish_job(
            job,
            format_text("qorrecomp could not be started (error {0}).", {std::to_string(child.start_error())}),
            post);
        return;
    }
    const int output = child.take_output();
    // Opened only now, so a recompiler that cannot start leaves the last run's log as it was.
    std::FILE* log = std::fopen((paths.root / "prepare.log").c_str(), "wb");
    PreparePhase phase;
    // Must precede the animator, which divides by the phase's duration at once.
    set_phase(phase, 0, 0.08, 4);
    std::thread animator;
    try {
        animator = std::thread(animate_prepare_progress, std::ref(child), std::ref(phase), std::ref(job));
    } catch (const std::system_error&) {
        // Without the animator the bar stands still and the job waits for the child itself.
    }
    PrepareOutput lines(job, phase, log, std::thread::hardware_concurrency());
    char block[4096];
    // Reads until the pipe closes or fails. The output is drained before the child is waited for,
    // as a child facing a full pipe would block and never end.
    for (long n; (n = host::read_some(output, block, sizeof block)) > 0;)
        lines.feed(std::string_view(block, static_cast<std::size_t>(n)));
    lines.finish();
    if (animator.joinable())
        animator.join();
    else
        child.wait_for(-1);
    const host::ChildStatus status = child.status();
    // A child without a recorded end counts as failed.
    const int exit_code = status.ended ? status.code() : 1;
    host::close_descriptor(output);
    // Closed before finish_job, so the log is written out by the time a message refers to it.
    if (log)
        std::fclose(log);

    // Tested before the exit code, because a killed child would otherwise be reported as a
    // failure.
    if (job.cancel)
        finish_job(job, "Cancelled.", post);
    else if (exit_code != 0)
        finish_job(
            job, format_text("Preparing the game failed: {0} (details in prepare.log)", {lines.last_line()}),
            post);
    else {
        // The animator only nears the end of its range; it has been joined by now and cannot
        // overwrite this.
        job.progress = 1;
        finish_job(job, {}, post);
    }
}

} // namespace qor
