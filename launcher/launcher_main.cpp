/*
 * Takes the launcher from its command line to its exit code. The first word picks a mode; unless
 * it is a test mode, the single instance is claimed before any file is read. The start files then
 * fill the shared LauncherState, which all later steps read and change. Test modes render
 * off-screen and return, while the others open the window, check the disc folder, choose the
 * wizard or the play page and run the event loop. Shutdown stops the background work before the
 * instance and the window are given up.
 */
#include "launcher/launcher_main.h"

#include "frontkit/drawing.h"
#include "host/folder.h"
#include "host/instance.h"
#include "host/process.h"
#include "host/sdl.h"
#include "launcher/actions.h"
#include "launcher/chrome.h"
#include "launcher/disc_jobs.h"
#include "launcher/game_run.h"
#include "launcher/screenshots.h"
#include "launcher/state.h"
#include "launcher/window.h"

#include <cstdio>
#include <optional>

namespace qor {

namespace {

namespace fs = std::filesystem;

// The tests' stand-in for the launcher's own folder.
fs::path own_folder_override;

// selftest and screenshot are the test modes, without instance or window; setup_from opens the
// wizard straight at its copy step.
enum class Mode { normal, selftest, screenshot, setup_from };

struct CommandLine {
    Mode mode = Mode::normal;
    fs::path folder; // of --screenshot and --setup-from
};

// Words are compared exactly; an option that lacks its folder is a normal start.
CommandLine read_command_line(const std::vector<std::string>& words) {
    CommandLine c;
    if (words.empty())
        return c;
    // Only the first word selects a mode, so an option further along is ignored.
    if (words[0] == "--selftest")
        c.mode = Mode::selftest;
    else if (words[0] == "--screenshot" && words.size() >= 2)
        c = {Mode::screenshot, words[1]};
    else if (words[0] == "--setup-from" && words.size() >= 2)
        c = {Mode::setup_from, words[1]};
    return c;
}

// The test modes draw off-screen: no window is opened, so the pictures are the same on every machine.
int run_test_mode(LauncherState& s, const CommandLine& c) {
    const bool screenshot = c.mode == Mode::screenshot;
    // Both sizes give the same layout of 1280 by 720 units: 1920 / 1.5 = 1280 and 1080 / 1.5 =
    // 720.
    s.client_width = screenshot ? 1920 : 1280;
    s.client_height = screenshot ? 1080 : 720;
    s.scale = screenshot ? 1.5f : 1.0f;
    refresh_lists();
    // Background work is waited for here and again after the folder check, so the pictures do not
    // depend on how far it has got.
    wait_for_thumbnails();
    s.drives = scan_disc_drives();
    s.prepare_status = prepare_prepared;
    recheck_disc_folder();
    wait_for_folder_checks();
    const int code = render_screens(screenshot ? std::optional<fs::path>(c.folder) : std::nullopt);
    stop_thumbnails();
    return code;
}

void open_wizard(LauncherState& s, WizardStep step) {
    s.wizard_open = true;
    s.wizard_step = step;
    s.focus_id = -1;
    s.focus_in_nav = false;
    s.dirty = true;
}

} // namespace

void load_start_files(const fs::path& own_folder) {
    LauncherState& s = launcher_state();
    s.paths = find_install_paths(own_folder);
    // Needs the root found just above; the settings lie beside the launcher instead.
    s.ini = read_launcher_ini(s.paths.root);
    s.settings_path = own_folder / "qornative.ini";
    // A missing settings file is the sole sign of a first run.
    s.first_run = host::path_kind(s.settings_path) == host::PathKind::none;
    s.settings = load_settings(s.settings_path);
    s.bindings = load_bindings(s.settings_path);
}

int launcher_main(const std::vector<std::string>& arguments) {
    // An interrupt or termination closes the window as the close button does, so settings are kept.
    host::sdl_takes_signals();
    reset_launcher_state();
    LauncherState& s = launcher_state();
    const CommandLine command = read_command_line(arguments);
    const bool test_mode = command.mode == Mode::selftest || command.mode == Mode::screenshot;
    const fs::path own_folder =
        own_folder_override.empty() ? host::executable_path().parent_path() : own_folder_override;

    std::unique_ptr<host::SingleInstance> instance;
    // Test modes claim no instance, so they also run beside an open launcher.
    if (!test_mode) {
        host::SingleInstance::Outcome outcome;
        instance = host::SingleInstance::acquire(own_folder, event_show, outcome);
        if (outcome == host::SingleInstance::Outcome::other_running)
            return 0;
    }
    start_drawing_kit();
    load_start_files(own_folder);
    if (test_mode)
        return run_test_mode(s, command);

    std::string error;
    if (!open_launcher_window(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // A disc folder that does not check out gives way to the default one when that holds the disc.
    recheck_disc_folder(s.ini.folder, [&s](const FolderCheck& check) {
        if (check.code == 0)
            return;
        // The ini changes only once the default folder has passed. If it fails too, the first
        // failure stays in force and leads to the wizard below.
        recheck_disc_folder(s.paths.default_disc_folder, [&s](const FolderCheck& fallback) {
            if (fallback.code != 0)
                return;
            s.ini.folder = s.paths.default_disc_folder.string();
            write_launcher_ini(s.paths.root, s.ini);
            s.folder_check_code = fallback.code;
            s.folder_check_message = fallback.message;
        });
    });
    // The choice below reads folder_check_code, so the checks must be over by then.
    wait_for_folder_checks();
    if (command.mode == Mode::setup_from) {
        open_wizard(s, wizard_copy);
        start_wizard_copy(command.folder);
    } else if (s.folder_check_code != 0) {
        open_wizard(s, wizard_welcome);
    } else {
        open_play_page_and_check();
    }
    s.window->show();
    paint();
    run_window_loop();

    // Cancel goes first, since the join would otherwise last as long as the whole job.
    s.job.cancel = true;
    join_job_thread();
    stop_thumbnails();
    // Released after the join, so a launcher started next does not overlap with a job of this one.
    instance.reset();
    s.window.reset();
    return 0;
}

void testing::use_own_folder(const fs::path& folder) {
    // Read once at the start of launcher_main, so it must be set before; an empty path brings back
    // the executable's folder.
    own_folder_override = folder;
}

} // namespace qor
