/*
 * Draws the setup wizard afresh from LauncherState on each paint and starts its first job. The
 * field wizard_step selects both the lit header column and the page below it, and the pages
 * register their choosable items while they are drawn, by id, row and column. start_wizard_copy
 * moves on to the copy step only once the job has been accepted. Otherwise back_to_disc_step
 * returns to the disc step with a message, which that page shows below its items.
 */
#include "launcher/wizard.h"

#include "common/files.h"
#include "frontkit/fonts.h"
#include "frontkit/localisation.h"
#include "frontkit/panels.h"
#include "frontkit/settings.h"
#include "frontkit/text.h"
#include "launcher/actions.h"
#include "launcher/disc_jobs.h"
#include "launcher/play_page.h"
#include "launcher/state.h"
#include "launcher/widgets.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr Argb error_colour = 0xFFE0453A;

// English texts, translated when the header is drawn; their order matches the numbers header_step
// returns.
constexpr std::array<std::string_view, 4> header_names = {"Disc", "Check", "Prepare", "Ready"};

// The header step a wizard step belongs to; -1 for welcome.
int header_step(std::int32_t step) {
    switch (step) {
    case wizard_disc:
    case wizard_copy:
        return 0;
    case wizard_check:
        return 1;
    case wizard_prepare:
        return 2;
    case wizard_ready:
        return 3;
    default:
        return -1;
    }
}

void draw_header(cairo_t* cr, std::int32_t step) {
    // On the check step this is 1: Disc is in the plain text colour, Check is lit, the other two
    // are dim. On the welcome step it is -1, so no column is lit and all four are dim.
    const int current = header_step(step);
    for (int i = 0; i < 4; ++i) {
        // Columns 236 wide at a pitch of 248 leave gaps of 12; the last one ends at 1130, the
        // right edge the step titles use.
        const float x = 150.0f + 248 * i;
        draw_row_panel(cr, {x, 140, 236, 36}, i == current);
        const Argb colour = i == current ? accent_colour : i < current ? text_colour : dim_colour;
        const std::string label =
            std::to_string(i + 1) + "  " + translate(header_names[static_cast<std::size_t>(i)]);
        draw_outlined_text(cr, label, {x + 16, 140, 216, 36}, condensed_family(), style_bold, 20, colour,
                           align_near, 0, 2);
    }
}

// A red cross and a wrapped message beside it.
void draw_error(cairo_t* cr, float mark_y, float text_y, std::string_view message) {
    draw_status_mark(cr, 150, mark_y, 20, false);
    draw_text(cr, message, {180, text_y, 900, 60}, 16, error_colour, align_near, true, style_regular);
}

// The running job's bar and Cancel.
void draw_job(cairo_t* cr) {
    // Shared by the copy, check and prepare steps. Only one step is drawn per paint, so id 75 is
    // registered once.
    draw_progress(cr, 150, 320, 760);
    draw_button(cr, 75, {150, 400, 180, 42}, "Cancel", 0, 0, 22, true, align_centre);
}

void draw_welcome(cairo_t* cr) {
    draw_heading(cr, "Welcome!", 150, 204, 64);
    draw_text(cr,
              "Let's get Vantrelle 2 ready to race on this PC. It takes a few minutes, just once.\n\nYou'll "
              "need your own disc of the North American release (SLUS-99001) - in a DVD drive, or as an .iso "
              "image of your disc. Its files are copied and checked, then the game's program is translated "
              "for your processor. Nothing is downloaded.",
              {152, 300, 760, 160}, 17, text_colour, align_near, true, style_regular);
    draw_button(cr, 90, {150, 500, 320, 60}, "Let's Go", 0, 0, 34, true, align_near);
}

// Lays the page out downwards from y 326. With two drives the rows start at 326 and 398, y ends at
// 470 and the folder button sits at 476.
void draw_disc_step(cairo_t* cr, LauncherState& s) {
    draw_step_title(cr, 150, 210, 1130, "Your Disc",
                    "Insert your disc, or open your .iso file in your file manager so it is mounted as a "
                    "drive. It shows up here by itself.");
    float y = 326;
    // Three rows are the most that fit: a fourth would move the folder button to 620 through 666,
    // past the panel's bottom edge at 632.
    const std::size_t shown = std::min<std::size_t>(s.drives.size(), 3);
    const std::string size = format_size(expected_total_bytes());
    for (std::size_t i = 0; i < shown; ++i) {
        const DiscDrive& drive = s.drives[i];
        const RectF rect{150, y, 760, 64};
        // The index in the drive list gives the focus row and the id, 300 to 302, so an id means a
        // drive only as long as the list keeps its order.
        const int row = static_cast<int>(i);
        const bool focused = register_focus_item(300 + row, rect, row, 0, false);
        draw_highlight(cr, rect, focused);
        draw_label(cr, drive_title(drive.root, drive.label), {168, y + 2, 720, 34}, 26, focused, align_near);
        const std::string kind =
            translate(drive.is_cdrom ? "Your disc or a mounted .iso" : "A removable drive");
        draw_text(cr, format_text("{0}  ·  copies {1} to the game folder (recommended)", {kind, size}),
                  {170, y + 34, 720, 26}, 14.5f, grey_colour, align_near, false, style_regular);
        y += 72;
    }
    // The notice is not choosable, so it takes no focus row and the folder button becomes row 0,
    // at y 402.
    if (shown == 0) {
        draw_row_panel(cr, {150, 326, 760, 56}, false);
        draw_text(cr, "Looking for the disc in your drives...", {168, 326, 700, 56}, 16, grey_colour,
                  align_near, false, style_regular);
        y = 396;
    }
    // The row after the last drive shown, which keeps the focus rows without a gap.
    draw_button(cr, 91, {150, y + 6, 520, 46}, "Choose a Folder With the Disc's Files...",
                static_cast<int>(shown), 0, 22, true, align_near);
    // The message stays through repaints until start_wizard_copy clears it or another one replaces
    // it.
    if (!s.wizard_message.empty())
        draw_error(cr, y + 70, y + 68, s.wizard_message);
}

void draw_prepare_step(cairo_t* cr, LauncherState& s) {
    draw_step_title(cr, 150, 210, 1130, "Preparing the Game",
                    "The game's program is translated into code for your processor. This takes about a "
                    "minute and only happens again after an update.");
    // Without a running job this step counts as failed: the job's message is shown as an error,
    // with a button to try again.
    if (s.job.running) {
        draw_job(cr);
        return;
    }
    draw_error(cr, 324, 320, job_message(s.job));
    draw_button(cr, 94, {150, 400, 220, 44}, "Try Again", 0, 0, 24, true, align_centre);
}

void draw_ready_step(cairo_t* cr, LauncherState& s) {
    draw_step_title(cr, 150, 210, 1130, "Ready to Race!",
                    "Everything is in place. You can change any of this later in the launcher.");
    float y = 310;
    // Each call moves y down to the next row, so the order of the calls is the order on the page.
    draw_tick_row(cr, 150, y, "Disc checked: North America, SLUS-99001");
    draw_tick_row(cr, 150, y, "Game prepared for your processor");
    const Settings& settings = s.settings;
    // The choice names are translated one by one before they are put into the sentence.
    const std::string resolution_text = translate(choice_name(settings, resolution_row));
    const std::string ratio_text = translate(choice_name(settings, aspect_ratio_row));
    const std::string mode_text = translate(settings.fullscreen == 1 ? "full screen" : "in a window");
    draw_tick_row(
        cr, 150, y,
        format_text("Picture quality: {0}, {1} fps, {2}, {3}",
                    {resolution_text, settings.framerate == 1 ? "60" : "30", ratio_text, mode_text}));
    draw_button(cr, 92, {150, 452, 300, 60}, "Play Now", 0, 0, 34, true, align_near);
    // Same row as Play Now but column 1, so the two buttons are neighbours from left to right.
    draw_button(cr, 93, {470, 460, 300, 46}, "Open the Launcher", 0, 1, 22, true, align_near);
}

} // namespace

// For the root /media/DISC/ the filename is empty, so DISC comes from the parent path. The label
// DISC then adds nothing, while the label RACE is appended after two spaces. A root without any
// name, such as /, gets its label whenever there is one.
std::string drive_title(const fs::path& root, const std::string& label) {
    std::string title = format_text("Copy from {0}", {path_to_utf8(root)});
    fs::path name = root.filename();
    if (name.empty())
        name = root.parent_path().filename(); // a mount point written with a trailing slash
    if (!label.empty() && label != path_to_utf8(name))
        title += "  " + label;
    return title;
}

// The text is copied into the state, so the caller's view need not outlive the call. Asking for a
// repaint is left to the caller, as start_wizard_copy does.
void back_to_disc_step(std::string_view message) {
    LauncherState& s = launcher_state();
    s.wizard_message = std::string(message);
    s.wizard_step = wizard_disc;
}

void start_wizard_copy(const fs::path& source) {
    LauncherState& s = launcher_state();
    // An earlier failure's message goes first, so it cannot reappear if the wizard comes back to
    // the disc step. The repaint is asked for here because both outcomes change the page.
    s.wizard_message.clear();
    s.dirty = true;
    // False means the job was refused, and the wizard must not enter the copy step then.
    if (start_copy_disc(s.job, source, s.paths.default_disc_folder)) {
        s.wizard_step = wizard_copy;
        return;
    }
    // No step waits for a job that never started: the disc step says why.
    back_to_disc_step(busy_text);
}

void draw_wizard(cairo_t* cr) {
    LauncherState& s = launcher_state();
    draw_header(cr, s.wizard_step);
    // Drawn before the step, whose texts and buttons lie on top of it. An unknown step leaves the
    // panel empty.
    draw_panel(cr, {130, 190, 1020, 442}, 1);
    switch (s.wizard_step) {
    case wizard_welcome:
        draw_welcome(cr);
        break;
    case wizard_disc:
        draw_disc_step(cr, s);
        break;
    case wizard_copy:
        draw_step_title(cr, 150, 210, 1130, "Copying Your Disc",
                        "The files go to the game folder, so the disc doesn't have to stay in the drive.");
        draw_job(cr);
        break;
    case wizard_check:
        draw_step_title(
            cr, 150, 210, 1130, "Checking the Files",
            "Every file is compared with the original disc, so the game runs exactly as it should.");
        draw_job(cr);
        break;
    case wizard_prepare:
        draw_prepare_step(cr, s);
        break;
    case wizard_ready:
        draw_ready_step(cr, s);
        break;
    default:
        break;
    }
}

} // namespace qor
