// What the pages and the wizard do when a background job has ended. The wizard's chain: a finished copy
// is checked where it lies, then verified with the default disc folder as its target; only a verify that
// matched has put the copy in place, so only then does launcher.ini name it; then the game is prepared.
#include "data/expected_disc.h"
#include "frontkit/settings.h"
#include "host/clock.h"
#include "launcher/actions.h"
#include "launcher/disc_jobs.h"
#include "launcher/game_run.h"
#include "launcher/jobs.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"

#include <utility>

namespace qor {

namespace fs = std::filesystem;

namespace {

// A failed copy, or a failed verify of one: the disc step in the wizard, else a toast.
void copy_failed(LauncherState& s, const std::string& message) {
    if (s.wizard_open)
        back_to_disc_step(message);
    else
        show_toast(message);
}

// The result of the quick check of a finished copy (on the window's thread).
void copy_checked(const fs::path& copy, const FolderCheck& check) {
    LauncherState& s = launcher_state();
    s.dirty = true;
    // Cancel pressed after the copy's last byte and before this result still cancels.
    const bool cancelled = s.job.cancel;
    if (cancelled || check.code != 0) {
        remove_disc_copy(copy);
        back_to_disc_step(cancelled ? "Copy cancelled." : check.message);
        return;
    }
    s.verify_target = s.paths.default_disc_folder;
    if (!start_verify_disc(s.job, copy, post_to_window(), s.verify_target)) {
        s.verify_target.clear();
        remove_disc_copy(copy);
        back_to_disc_step(busy_text);
        return;
    }
    s.wizard_step = wizard_check;
}

void copy_done(LauncherState& s, const std::string& message) {
    if (!message.empty()) {
        copy_failed(s, message);
        return;
    }
    const fs::path copy = disc_copy_folder(s.paths.default_disc_folder);
    recheck_disc_folder(copy, [copy](const FolderCheck& check) { copy_checked(copy, check); });
}

void start_wizard_prepare(LauncherState& s) {
    if (start_prepare(s.job, s.paths, s.ini.folder, post_to_window()))
        s.wizard_step = wizard_prepare;
    else
        back_to_disc_step(busy_text);
}

void verify_done(LauncherState& s, const std::string& message) {
    const fs::path target = std::exchange(s.verify_target, {});
    if (!target.empty()) {
        // A fresh copy: the job removed it when it failed, and the disc folder in use and its verified
        // time stay as they were.
        if (!message.empty()) {
            copy_failed(s, message);
            return;
        }
        s.ini.folder = target.string();
    }
    s.ini.verified = message.empty() ? host::wall_seconds() : 0;
    write_launcher_ini(s.paths.root, s.ini);
    if (!target.empty())
        recheck_disc_folder();
    if (!s.wizard_open) {
        show_toast(message.empty() ? verify_success_text(expected_disc()) : message);
        return;
    }
    if (!message.empty())
        back_to_disc_step(message);
    else
        start_wizard_prepare(s);
}

void prepare_done(LauncherState& s, const std::string& message) {
    if (!message.empty()) {
        s.prepare_status = prepare_again;
        s.play_pending = false;
        if (s.wizard_open) {
            s.wizard_step = wizard_prepare; // the step shows the message and Try Again
            return;
        }
        if (s.job.cancel)
            show_toast(message);
        else
            s.play_error = message;
        return;
    }
    s.prepare_status = prepare_prepared;
    s.play_error.clear();
    if (s.wizard_open) {
        if (s.first_run) {
            s.settings.resolution = s.recommended_resolution;
            save_settings(s.settings_path, s.settings);
            s.first_run = false;
        }
        s.wizard_step = wizard_ready;
        return;
    }
    if (s.play_pending)
        launch_game();
    else
        show_toast("The game is prepared");
}

void check_done(LauncherState& s, std::int32_t result) {
    s.prepare_status = result == package_current   ? prepare_prepared
                       : result == package_missing ? prepare_not_prepared
                                                   : prepare_again;
    if (s.play_pending) {
        s.play_pending = false;
        play();
    }
}

} // namespace

void on_job_done(std::int32_t kind) {
    LauncherState& s = launcher_state();
    // The message and result read below are those of the job that runs or ran last.
    if (s.job.running || kind != s.job.kind || !s.job.end_unhandled.exchange(false))
        return;
    const std::string message = job_message(s.job);
    s.dirty = true;
    recheck_disc_folder();
    if (kind == kind_copy)
        copy_done(s, message);
    else if (kind == kind_prepare)
        prepare_done(s, message);
    else if (kind == kind_verify)
        verify_done(s, message);
    else if (kind == kind_check_package)
        check_done(s, job_result(s.job));
}

} // namespace qor
