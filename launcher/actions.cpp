/*
 * Turns an item id into its effect on the one shared LauncherState. run_action sorts the id by
 * range first and by single number after that; a choice goes on to step_choice, which can also
 * step backwards. A change to a stored record is written to disk within the same call. Page
 * changes go through set_page, which lets change_page drop the old page's leftovers, rereads the
 * lists or the disc folder the new page shows, and then places the focus. The job starters answer
 * with a bool, and a refusal is turned into a toast or a step back in the wizard.
 */
#include "launcher/actions.h"

#include "frontkit/bindings.h"
#include "frontkit/settings.h"
#include "launcher/disc_jobs.h"
#include "launcher/game_run.h"
#include "launcher/launcher_ini.h"
#include "launcher/memory_card.h"
#include "launcher/screenshots.h"
#include "launcher/state.h"

namespace qor {

namespace {

// The project's web pages, configuration of the build.
constexpr std::string_view project_page = QOR_PROJECT_URL;
constexpr std::string_view getting_started_page = QOR_GETTING_STARTED_URL;
constexpr std::string_view issues_page = QOR_ISSUES_URL;

// A starter that refused while another job runs is said on the page, so no button seems dead.
void say_when_busy(LauncherState& s, bool started) {
    // A refusal while no job is running has some other cause, so the busy notice would be wrong
    // and nothing is shown here.
    if (!started && s.job.running)
        show_busy_toast();
}

void reset_settings(LauncherState& s) {
    // The record's own defaults, but for the picture quality recommended for this screen.
    Settings d;
    d.resolution = s.recommended_resolution;
    s.settings = d;
    // The Controls page's layout goes back with it, so a later save_controls cannot write the old one.
    s.bindings.controller_layout = 0;
    s.ini.after_game = 0;
    // The reset touches three records, so all three are written. The keyboard layout keeps its
    // value, since only the controller layout was set back above.
    save_settings(s.settings_path, s.settings);
    save_bindings(s.settings_path, s.bindings);
    write_launcher_ini(s.paths.root, s.ini);
    show_toast("Settings reset (picture quality as recommended for your screen)");
}

// Item ids 700 to 759 pack a row and one of four cells: n / 4 is the row, the lowest bit the slot,
// and the upper two cells belong to the pad. Id 707 gives n = 7, so row 1, cell 3, which is slot 1
// of the pad.
void start_capture(LauncherState& s, int id) {
    const int n = id - 700;
    s.capture_row = n / 4;
    s.capture_slot = (n % 4) % 2;
    s.capture_pad = (n % 4) >= 2;
    s.capture_started = now_seconds();
    s.dirty = true;
}

// Restoring takes two presses of the same item. The first arms it and returns; pressing another
// backup moves the arming there, and change_page clears it. An id past the end of the list is
// ignored, so the index below stays in range.
void press_backup(LauncherState& s, int id) {
    if (id - 500 >= static_cast<int>(s.backups.size()))
        return;
    if (id != s.armed_backup) {
        s.armed_backup = id;
        return;
    }
    // Disarmed before the restore, so a further press has to arm again. The list is reread only
    // after restore_backup has returned, because the name passed to it comes from that list.
    s.armed_backup = -1;
    std::string message;
    restore_backup(s.paths, s.backups[static_cast<std::size_t>(id - 500)].name, message);
    refresh_lists();
    show_toast(message);
}

} // namespace

// The position is the item id minus 10 and the first field the setting_defs row, so the order here
// is the page's own: id 12 is the third entry and edits row 6. A new entry also needs the id
// ranges in run_action and step_choice widened.
const std::array<SettingsPageRow, 12> settings_page_rows = {{
    {1, "Renders the game at a multiple of the PS2's resolution and averages it down to your screen "
        "(supersampling): higher is sharper and smoother, and needs a faster graphics card. If the game "
        "stutters, choose a lower one."},
    {2, "60 doubles the PlayStation 2's 30 frames per second in races, with the game at its normal speed. 30 "
        "is the original."},
    {6, "16:9 shows a wider view in races and keeps the menus' shape. Changing between 16:9 and 4:3 takes "
        "effect the next time the game starts."},
    {3, "Full screen covers the whole monitor. In the game, Alt+Enter or F11 switches at any time."},
    {4, "On: steady motion without tearing. Off: slightly lower delay; the picture may tear."},
    {5, "How the picture is scaled to your screen. Sharp bilinear keeps it crisp without jagged edges."},
    {7, "Adds contrast to edges. Off or Low suits most screens; higher values can make edges shimmer."},
    {8, "Darkens alternate lines like a CRT television."},
    {9, "Smooths jagged edges (FXAA). Works at every internal resolution; at the highest ones the picture is "
        "already smooth, so the difference is small."},
    {0, "GPU draws the game with your graphics card (fast, with every picture option). Software is a slower "
        "reference kept for comparison."},
    {11,
     "The language of the launcher and of the in-game settings menu. The game's own text stays as it is on "
     "your disc."},
    {-1, "What happens when you quit the game: come back to this launcher, or close it too."},
}};

// Indexed by the stored resolution value. choice_name clamps that value by the setting's
// choice_count and not by this array's size, so the two lengths must agree.
const std::array<std::string_view, 6> resolution_names = {
    "Original (1x)", "Performance (2x)", "Balanced (3x)", "Quality (4x)", "Ultra (6x)", "Maximum (8x)"};

// step_choice cycles after_game with a count of 2, which has to change together with this table.
const std::array<std::string_view, 2> after_game_names = {"Show the launcher", "Close the launcher"};

std::string_view choice_name(const Settings& settings, int setting) {
    const SettingDef& def = setting_def(setting);
    // A value from outside the range still gets a name: 9 with six choices becomes 5, and a
    // negative one becomes 0. std::clamp needs its upper bound not below the lower, so
    // choice_count must be at least 1.
    const auto value = static_cast<std::size_t>(std::clamp(settings.*def.field, 0, def.choice_count - 1));
    return def.field == &Settings::resolution ? resolution_names[value] : def.choices[value];
}

// The ranges are tested before the switch, so a new single id must lie outside them or its case is
// never reached. An unknown id changes nothing but still sets dirty at the end.
void run_action(int id) {
    LauncherState& s = launcher_state();
    if (id >= 10 && id <= 21) {
        // Pressing a choice item steps it forward, and past the last choice it wraps to the first.
        step_choice(id, 1);
    } else if (id >= 100 && id <= 106) {
        set_page(id - 100, false);
    } else if (id >= 300 && id <= 325) {
        // The bound is checked against the current drive list, so an id beyond its end does
        // nothing.
        if (id - 300 < static_cast<int>(s.drives.size()))
            start_wizard_copy(s.drives[static_cast<std::size_t>(id - 300)].root);
    } else if (id >= 500 && id <= 549) {
        press_backup(s, id);
    } else if (id >= 700 && id <= 759) {
        start_capture(s, id);
    } else if (id >= 1000 && id <= 100999) {
        // Stored unchecked; paint_all compares it with the length of the screenshot list before it
        // opens the viewer.
        s.viewer_index = id - 1000;
    } else {
        switch (id) {
        case 1:
            play();
            break;
        case 2:
            set_page(page_settings, false);
            break;
        case 3:
        case 73:
            open_folder(s.paths.root);
            break;
        case 4:
        case 83:
            open_folder(s.paths.runtime_exe.parent_path());
            break;
        case 5:
        case 82:
            open_url(issues_page);
            break;
        case 30:
            reset_settings(s);
            break;
        case 40: {
            std::string message;
            back_up_card(s.paths, message);
            refresh_lists();
            show_toast(message);
            break;
        }
        case 41:
            open_folder(s.paths.runtime_exe.parent_path() / "saves");
            break;
        case 60:
            open_folder(s.paths.runtime_exe.parent_path() / "screenshots");
            break;
        case 70:
            say_when_busy(s, start_verify_disc(s.job, s.ini.folder));
            break;
        case 71: {
            const bool started = start_prepare(s.job, s.paths, s.ini.folder, post_to_window());
            // The status moves on only when the job really started; a refused start leaves the old
            // status standing.
            if (started)
                s.prepare_status = prepare_again;
            say_when_busy(s, started);
            break;
        }
        case 72:
        case 91:
            pick_disc_folder();
            break;
        case 74:
            show_toast(make_desktop_shortcut() ? "Shortcut \"Vantrelle 2 (PC)\" placed on the desktop"
                                               : "The shortcut could not be made");
            break;
        case 75:
            // This only raises the flag. running is not touched here, so until it is cleared
            // elsewhere a refused start is still reported as busy.
            s.job.cancel = true;
            break;
        case 80:
            open_url(project_page);
            break;
        case 81:
            open_url(getting_started_page);
            break;
        case 90:
            s.wizard_step = wizard_disc;
            s.last_drive_scan = -10;
            break;
        case 92:
            // The wizard is closed first, so the Play page is already the current one when play
            // runs.
            close_wizard();
            play();
            break;
        case 93:
            close_wizard();
            break;
        case 94:
            if (!start_prepare(s.job, s.paths, s.ini.folder, post_to_window())) {
                back_to_disc_step(busy_text); // no step waits for a job that never started
            }
            break;
        case 602:
            // Only the number of the chosen layout goes back to 0; the custom layout's own keys
            // are not touched.
            s.bindings.keyboard_layout = 0;
            save_controls();
            show_toast("Keyboard back to the default layout (your custom one is kept)");
            break;
        case 603:
            s.bindings.controller_layout = 0;
            save_controls();
            show_toast("Controller back to the Classic layout (your custom one is kept)");
            break;
        default:
            break;
        }
    }
    s.dirty = true;
}

void step_choice(int id, int delta) {
    LauncherState& s = launcher_state();
    const auto step = [delta](std::int32_t& value, int count) {
        // The second modulo keeps the result in 0 to count - 1 for a negative delta too, as C++
        // gives -1 % 6 = -1: from 0, one step back with six choices is (-1 + 6) % 6 = 5.
        value = ((value + delta) % count + count) % count;
    };
    if (id == 600 || id == 601) {
        if (id == 600)
            step(s.bindings.controller_layout, 3);
        else
            step(s.bindings.keyboard_layout, 2);
        save_controls();
    } else if (id >= 10 && id <= 21) {
        const SettingsPageRow& row = settings_page_rows[static_cast<std::size_t>(id - 10)];
        if (row.setting < 0) {
            step(s.ini.after_game, 2);
            write_launcher_ini(s.paths.root, s.ini);
        } else {
            const SettingDef& def = setting_def(row.setting);
            step(s.settings.*def.field, def.choice_count);
            save_settings(s.settings_path, s.settings);
        }
    } else {
        // Leaves before dirty is set, since nothing has changed.
        return;
    }
    s.dirty = true;
}

bool change_page(int page) {
    LauncherState& s = launcher_state();
    if (page == s.page)
        return false;
    s.page = page;
    s.armed_backup = -1;
    s.viewer_index = -1;
    s.screenshot_scroll = 0;
    return true;
}

void set_page(int page, bool nav) {
    LauncherState& s = launcher_state();
    // The lists and the disc folder are read again only on a real change of page, while the focus
    // below is placed even when the page was already showing.
    if (change_page(page)) {
        if (page == page_play || page == page_memory_card || page == page_screenshots)
            refresh_lists();
        if (page == page_setup)
            recheck_disc_folder();
    }
    s.focus_in_nav = nav;
    s.dirty = true;
    // The navigation buttons have the ids 100 to 106 in page order, so page 3 puts the focus on
    // 103.
    s.focus_id = nav ? s.page + 100 : -1;
}

void close_wizard() {
    launcher_state().wizard_open = false;
    // If the Play page was already current under the wizard, set_page only resets the focus and
    // does not refresh the lists.
    set_page(page_play, false);
}

void save_controls() {
    LauncherState& s = launcher_state();
    // The copy goes one way, from the bindings to the settings, so a layout must be changed in the
    // bindings before this call; one set only in the settings would be overwritten.
    s.settings.controller_layout = s.bindings.controller_layout;
    save_settings(s.settings_path, s.settings);
    save_bindings(s.settings_path, s.bindings);
}

void show_toast(std::string_view text) {
    LauncherState& s = launcher_state();
    // The text is copied because callers pass local strings that end with their function. A new
    // toast replaces the one showing and starts its time afresh.
    s.toast_text = std::string(text);
    s.toast_time = now_seconds();
    s.dirty = true;
}

// Sets the fields directly instead of going through set_page, so no list is read again and the
// gallery's scroll stays where it was.
void show_play_page() {
    LauncherState& s = launcher_state();
    s.page = page_play;
    s.focus_in_nav = false;
    s.focus_id = -1;
    s.viewer_index = -1;
    s.armed_backup = -1;
    s.dirty = true;
}

} // namespace qor
