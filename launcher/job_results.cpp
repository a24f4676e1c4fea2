// What the pages do when a background job has ended (the wizard's own steps come with the wizard).
#include "data/expected_disc.h"
#include "host/clock.h"
#include "launcher/actions.h"
#include "launcher/disc_jobs.h"
#include "launcher/game_run.h"
#include "launcher/jobs.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"

namespace qor {

namespace {

void prepare_done(LauncherState& s, const std::string& message) {
    if (!message.empty()) {
        s.prepare_status = prepare_again;
        s.play_pending = false;
        if (s.wizard_open)
            return;
        if (s.job.cancel)
            show_toast(message);
        else
            s.play_error = message;
        return;
    }
    s.prepare_status = prepare_prepared;
    s.play_error.clear();
    if (s.wizard_open)
        return;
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

// Outside the wizard; the wizard's own steps come with the wizard.
void verify_done(LauncherState& s, const std::string& message) {
    s.ini.verified = message.empty() ? host::wall_seconds() : 0;
    write_launcher_ini(s.paths.root, s.ini);
    if (s.wizard_open)
        return;
    show_toast(message.empty() ? verify_success_text(expected_disc()) : message);
}

} // namespace

void on_job_done(std::int32_t kind) {
    LauncherState& s = launcher_state();
    const std::string message = job_message(s.job);
    s.dirty = true;
    recheck_disc_folder();
    if (kind == kind_prepare)
        prepare_done(s, message);
    else if (kind == kind_verify)
        verify_done(s, message);
    else if (kind == kind_check_package)
        check_done(s, job_result(s.job));
}

} // namespace qor
