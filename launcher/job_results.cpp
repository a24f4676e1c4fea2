// What the pages do when a background job has ended (the wizard's own steps come with the wizard).
#include "launcher/actions.h"
#include "launcher/game_run.h"
#include "launcher/jobs.h"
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

} // namespace

void on_job_done(std::int32_t kind) {
    LauncherState& s = launcher_state();
    const std::string message = job_message(s.job);
    s.dirty = true;
    recheck_disc_folder();
    if (kind == kind_prepare)
        prepare_done(s, message);
    else if (kind == kind_check_package)
        check_done(s, job_result(s.job));
}

} // namespace qor
