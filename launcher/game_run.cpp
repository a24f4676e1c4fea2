/*
 * Checks whether the prepared package is current, starts the game and deals with its end. play()
 * decides from prepare_status whether to launch, to wait for a running check or to prepare first,
 * and play_pending carries the wish to play across those jobs. launch_game starts the runtime and
 * hides the window, and wait_for_game reports the end as an event. on_game_exit then books the
 * session and turns the runtime's log into a message for the play page.
 */
#include "launcher/game_run.h"

#include "frontkit/localisation.h"
#include "host/clock.h"
#include "host/folder.h"
#include "launcher/actions.h"
#include "launcher/launcher_ini.h"
#include "launcher/screenshots.h"
#include "launcher/state.h"
#include "launcher/window.h"

#include <cmath>
#include <fstream>
#include <system_error>
#include <thread>

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view crash_text = "The game ended without a message (it may have crashed).";
// Compared with the text of the log's "Stopped: " line, so it has to match that line exactly.
constexpr std::string_view window_closed = "the window was closed";

// Both runtime children: in the runtime's folder (its native.log and qornative.ini are there), every
// standard stream on /dev/null, so nothing of the launcher is inherited.
host::ChildOptions runtime_options(const InstallPaths& paths) {
    host::ChildOptions options;
    options.working_folder = paths.runtime_exe.parent_path();
    options.output = host::ChildOutput::discard;
    return options;
}

fs::path game_log_path(const InstallPaths& paths) {
    return paths.runtime_exe.parent_path() / "native.log";
}

} // namespace

void job_check_package(JobState& job, const InstallPaths& paths, const fs::path& disc_folder,
                       const JobPoster& post, int timeout_ms) {
    // Without a code library the answer is already known, so no runtime is started.
    if (host::path_kind(paths.code_library) == host::PathKind::none) {
        finish_job(job, {}, post, package_missing);
        return;
    }
    host::Child child =
        host::Child::start(paths.runtime_exe, {"--check-package", "--rom", child_path_text(disc_folder)},
                           runtime_options(paths));
    if (!child.started()) {
        finish_job(job, "Vantrelle2Native could not be started.", post, package_missing);
        return;
    }
    // Stays the answer after a timeout and for any exit code other than the two accepted below.
    std::int32_t result = package_stale;
    if (child.wait_for(timeout_ms)) {
        const int code = child.status().code();
        if (code == package_current || code == package_missing)
            result = code;
    } else {
        // A check that hangs is ended, so no runtime is left behind holding the library.
        child.kill();
        child.wait_for(-1);
    }
    finish_job(job, {}, post, result);
}

void open_play_page_and_check() {
    LauncherState& s = launcher_state();
    show_play_page();
    refresh_lists();
    // Should the check not start, Play must not wait for it.
    s.prepare_status = start_check_package(s.job, s.paths, s.ini.folder, post_to_window()) ? prepare_checking
                                                                                           : prepare_unknown;
}

void play() {
    LauncherState& s = launcher_state();
    // A running package check is the one job that does not turn Play away, since its end can carry
    // the wish on.
    if (s.game_process || (s.job.running && s.job.kind != kind_check_package))
        return;
    if (s.prepare_status == prepare_prepared) {
        launch_game();
        return;
    }
    s.play_pending = true;
    // check_done clears play_pending and calls play() again, this time with the check's answer in
    // prepare_status.
    if (s.prepare_status == prepare_checking)
        return;
    if (!start_prepare(s.job, s.paths, s.ini.folder, post_to_window())) {
        // Cleared again because no job will run that could act on it; left set, a later check or
        // prepare would launch the game unasked.
        s.play_pending = false;
        show_busy_toast();
        return;
    }
    s.dirty = true;
}

void launch_game() {
    LauncherState& s = launcher_state();
    // Taken before the runtime starts, so that read_game_exit_message can tell this run's log from
    // an older one.
    s.game_log_time = game_log_time(s.paths);
    std::string error;
    std::shared_ptr<host::Child> game = start_game_process(s.paths, s.ini.folder, error);
    s.play_pending = false;
    if (!game) {
        s.play_error = error;
        s.dirty = true;
        return;
    }
    s.game_process = game;
    s.game_started = now_seconds();
    s.play_error.clear();
    if (s.window)
        s.window->hide();
    try {
        std::thread(wait_for_game, std::move(game)).detach();
    } catch (const std::system_error&) {
        // No waiter: the window is hidden anyway, so the window's thread waits for the game itself.
        wait_for_game(std::move(game));
    }
}

// Returns null and fills error when the runtime does not start; on success error is left
// untouched.
std::shared_ptr<host::Child> start_game_process(const InstallPaths& paths, const fs::path& disc_folder,
                                                std::string& error) {
    auto game = std::make_shared<host::Child>(host::Child::start(
        paths.runtime_exe, {"--rom", child_path_text(disc_folder)}, runtime_options(paths)));
    if (game->started())
        return game;
    error = format_text("Vantrelle2Native could not be started (error {0}).",
                        {std::to_string(game->start_error())});
    return nullptr;
}

// Touches nothing but the child and posts an event, so the launcher state is changed by the
// event's handler rather than from the waiting thread.
void wait_for_game(std::shared_ptr<host::Child> game) {
    game->wait_for(-1);
    host::post_user_event(event_game_exit);
}

// Returns false when the launcher is not brought back: the game ended without a message and
// after_game is 1. An error brings the window back whatever that setting says.
bool on_game_exit() {
    LauncherState& s = launcher_state();
    GameEnd end;
    if (s.game_process) {
        s.game_process->wait_for(0);
        end.status = s.game_process->status();
        s.game_process.reset();
    }
    end.log_time_before = s.game_log_time;

    const double played = std::floor(now_seconds() - s.game_started);
    // Whole seconds only: 125.8 seconds add 125, and a negative difference adds nothing.
    s.ini.played_seconds += played > 0 ? static_cast<std::int64_t>(played) : 0;
    s.ini.last_played = host::wall_seconds();
    s.ini.sessions += 1;
    write_launcher_ini(s.paths.root, s.ini);

    const std::string text = read_game_exit_message(s.paths, end);
    s.play_error = text.empty() ? std::string() : format_text("The game stopped: {0}", {translate(text)});
    s.settings = load_settings(s.settings_path);
    refresh_lists();

    if (s.play_error.empty() && s.ini.after_game == 1)
        return false;
    // The lists were read above: a second read (set_page's) would wait on the window's thread for the
    // loader.
    change_page(page_play);
    s.focus_in_nav = false;
    s.focus_id = -1;
    s.dirty = true;
    if (s.window) {
        s.window->show();
        s.window->raise();
    }
    return true;
}

// Empty when the time cannot be read, as when there is no log yet. A log that appears during the
// run therefore compares as different and is read.
std::optional<fs::file_time_type> game_log_time(const InstallPaths& paths) {
    fs::file_time_type time;
    if (host::write_time(game_log_path(paths), time) != 0)
        return std::nullopt;
    return time;
}

// An "error: " line takes precedence over a "Stopped: " line, and the last of each kind counts. An
// empty result means a normal end: "Stopped: the window was closed" with exit code 0 gives it,
// while the same line with exit code 1 gives crash_text. No usable line at all also gives
// crash_text.
std::string read_game_exit_message(const InstallPaths& paths, const GameEnd& end) {
    std::string error, reason;
    bool has_reason = false;
    // A log whose time is still the one from before the start was not written by this run.
    const std::optional<fs::file_time_type> time = game_log_time(paths);
    if (time && time != end.log_time_before) {
        std::ifstream in(game_log_path(paths), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // The binary stream keeps the carriage return of a CRLF line end, which would make the
            // comparison with window_closed fail.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.starts_with("Stopped: ")) {
                reason = line.substr(9);
                has_reason = true;
            } else if (line.starts_with("error: ")) {
                error = line.substr(7);
            }
        }
    }
    if (!error.empty())
        return error;
    if (!has_reason || reason.empty())
        return std::string(crash_text);
    if (reason == window_closed) {
        const bool clean_exit = end.status.ended && end.status.signal == 0 && end.status.exit_code == 0;
        return clean_exit ? std::string() : std::string(crash_text);
    }
    return reason;
}

} // namespace qor
