/*
 * Draws the Play page, the job progress and the tip line from the shared LauncherState.
 * draw_play_page paints the background picture first and then the buttons, statistics, status and
 * right-hand block over it, at fixed page coordinates. progress_line and tip_text choose the
 * words, and draw_progress and draw_tip_line put them on screen. The code keeps nothing between
 * calls, so each drawing shows the state of that moment.
 */
#include "launcher/play_page.h"

#include "frontkit/fonts.h"
#include "frontkit/localisation.h"
#include "frontkit/panels.h"
#include "frontkit/settings.h"
#include "frontkit/text.h"
#include "launcher/actions.h"
#include "launcher/chrome.h"
#include "launcher/screenshots.h"
#include "launcher/state.h"
#include "launcher/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qor {

namespace {

void draw_background_picture(cairo_t* cr, LauncherState& s) {
    // Held until the function returns, so that no other holder of the lock can replace the picture
    // while it is being drawn.
    std::lock_guard guard(s.thumbnail_lock);
    if (!s.newest_picture)
        return;
    const RectF box{280, 140, 972, 492};
    cairo_save(cr);
    // Clipping uses up the path, so the same rectangle is laid again before the fill. The save and
    // restore around it keep the clip and the shade away from later drawing.
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_clip(cr);
    draw_image_cropped(cr, s.newest_picture.get(), box);
    // Runs over the box from 280 to 280 + 972 = 1252. The dark colour is about 88% opaque (0xE1 /
    // 255) at the left, under the button and status text, and thins to about 27% at the right.
    cairo_pattern_t* shade = cairo_pattern_create_linear(280, 0, 1252, 0);
    cairo_pattern_add_color_stop_rgba(shade, 0, 5 / 255.0, 8 / 255.0, 11 / 255.0, 0xE1 / 255.0);
    cairo_pattern_add_color_stop_rgba(shade, 1, 5 / 255.0, 8 / 255.0, 11 / 255.0, 0x46 / 255.0);
    cairo_set_source(cr, shade);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_fill(cr);
    // Gives up only this function's reference; the context holds its own while the pattern is its
    // source.
    cairo_pattern_destroy(shade);
    cairo_restore(cr);
}

void draw_play_button(cairo_t* cr, LauncherState& s) {
    const RectF rect{304, 166, 600, 96};
    // Registered before the early return below, so item 1 still exists while the button shows
    // progress instead of its label.
    const bool focused = register_focus_item(1, rect, 0, 0, false);
    draw_highlight(cr, rect, focused);
    if (s.job.running && s.job.kind == kind_prepare) {
        draw_label(cr, "Preparing...", {328, 170, 560, 56}, 44, true, align_near);
        draw_progress_bar(cr, {328, 230, 540, 16}, s.job.progress);
        return;
    }
    // The unknown and checking states do not count, so the button says "Play" until preparing is
    // known to be needed. The longer label gets the smaller type, 52 instead of 66.
    const bool prepare_first = s.prepare_status == prepare_not_prepared || s.prepare_status == prepare_again;
    const Argb colour = focused ? accent_colour : text_colour;
    draw_outlined_text(cr, prepare_first ? "Prepare & Play" : "Play", {328, 166, 560, 96}, condensed_family(),
                       style_bold, prepare_first ? 52.0f : 66.0f, colour, align_near, 0.12f, -1);
    draw_logo(cr, 808, 196, 36, focused ? accent_colour : grey_colour, 3, 0.3f);
}

std::string picture_summary(const Settings& settings) {
    // Any framerate setting other than 1 is shown as 30.
    return translate(choice_name(settings, resolution_row)) + "  ·  " +
           (settings.framerate == 1 ? "60" : "30") + " fps  ·  " +
           translate(choice_name(settings, aspect_ratio_row));
}

void draw_status_block(cairo_t* cr, LauncherState& s) {
    draw_section_caption(cr, "Status", 304, 388, 300);
    float y = 416;
    draw_status_row(cr, y, s.ini.verified != 0 ? "Disc checked" : "Disc found", mark_tick);
    switch (s.prepare_status) {
    case prepare_prepared:
        draw_status_row(cr, y, "Game prepared", mark_tick);
        break;
    case prepare_not_prepared:
        draw_status_row(cr, y, "Not prepared yet", mark_cross);
        break;
    case prepare_again:
        draw_status_row(cr, y, "New version: prepare again", mark_cross);
        break;
    // Takes in both prepare_unknown and prepare_checking.
    default:
        draw_status_row(cr, y, "Checking the game...", mark_none);
        break;
    }
    draw_status_row(cr, y, picture_summary(s.settings), mark_none);
}

void draw_right_block(cairo_t* cr, LauncherState& s) {
    // An error takes the place of the key list, and items 4 and 5 are drawn only in that case.
    if (!s.play_error.empty()) {
        draw_section_caption(cr, "Something went wrong", 724, 388, 504);
        draw_row_panel(cr, {724, 416, 504, 70}, false);
        draw_status_mark(cr, 734, 428, 18, false);
        // The error is already in the user's language (or the runtime's own words): drawn as it is.
        draw_text(cr, s.play_error, {762, 420, 454, 62}, 15, text_colour, align_near, true, style_regular);
        draw_button(cr, 4, {724, 498, 220, 40}, "Open Log", 2, 0, 20, true, align_centre);
        draw_button(cr, 5, {960, 498, 250, 40}, "Report a Problem", 2, 1, 20, true, align_centre);
        return;
    }
    draw_section_caption(cr, "In the game", 724, 388, 504);
    struct KeyRow {
        const char* key;
        const char* meaning;
    };
    constexpr KeyRow rows[] = {{"F1", "Settings and Quit game"},
                               {"F12", "Screenshot"},
                               {"Alt+Enter", "Full screen"},
                               {"Select + Start", "Settings (controller)"}};
    float y = 416;
    // Panels are 34 high and start 36 apart: 416, 452, 488 and 524, which leaves a gap of 2
    // between them.
    for (const KeyRow& row : rows) {
        draw_row_panel(cr, {724, y, 504, 34}, false);
        draw_label(cr, row.key, {738, y, 150, 34}, 18, false, align_near);
        draw_text(cr, row.meaning, {894, y, 324, 34}, 16, text_colour, align_near, false, style_regular);
        y += 36;
    }
}

} // namespace

void draw_play_page(cairo_t* cr) {
    LauncherState& s = launcher_state();
    // Has to come first, because everything after it is painted over the picture.
    draw_background_picture(cr, s);
    draw_play_button(cr, s);
    draw_button(cr, 2, {304, 276, 290, 44}, "Settings", 1, 0, 23, true, align_near);
    draw_button(cr, 3, {614, 276, 290, 44}, "Game Folder", 1, 1, 23, true, align_near);
    // With no sessions there is no last time or duration worth formatting, so a fixed sentence is
    // used.
    const std::string statistics =
        s.ini.sessions != 0
            ? format_text("Last played {0}  ·  {1} behind the wheel",
                          {format_age(s.ini.last_played), format_duration(s.ini.played_seconds)})
            : std::string("Not played yet - have a good race!");
    draw_text(cr, statistics, {308, 330, 600, 26}, 16, grey_colour, align_near, false, style_regular);
    draw_status_block(cr, s);
    draw_right_block(cr, s);
}

std::string progress_line(double now) {
    LauncherState& s = launcher_state();
    std::string line = job_status(s.job);
    const std::int64_t total = s.job.bytes_total;
    // Only a copy whose total is known gets figures; any other job keeps its plain status text.
    if (s.job.kind != kind_copy || total == 0)
        return line;
    const std::int64_t done = s.job.bytes_done;
    // The floor of half a second avoids a division by zero and a wild rate just after the start.
    const double elapsed = std::max(now - s.job.start_time, 0.5);
    const double rate = static_cast<double>(done) / elapsed;
    // The count is held at 0 or more before it becomes unsigned, as a negative one would turn into
    // a huge size. MB here means 1048576 bytes: 314572800 bytes in 10 seconds show as 30 MB/s.
    line = format_text("{0} of {1}  ·  {2} MB/s",
                       {format_size(static_cast<std::uint64_t>(std::max<std::int64_t>(done, 0))),
                        format_size(static_cast<std::uint64_t>(total)),
                        std::to_string(static_cast<std::int64_t>(rate / 1048576))});
    // Waits until 3 seconds have passed, when the average is steadier, and needs a rate above 0 as
    // it divides by it. With 1073741824 bytes in total, that same copy has 24 seconds left; the 30
    // added make it 54.
    if (rate > 0 && elapsed > 3) {
        const auto remaining = static_cast<std::int64_t>(static_cast<double>(total - done) / rate) + 30;
        line += "  ·  " + format_text("about {0} left", {format_duration(remaining)});
    }
    return line;
}

void draw_progress(cairo_t* cr, float x, float y, float width) {
    LauncherState& s = launcher_state();
    draw_progress_bar(cr, {x, y, width, 20}, s.job.progress);
    // The text leaves the right-hand 120 units free for the percentage.
    draw_text(cr, progress_line(now_seconds()), {x, y + 28, width - 120, 26}, 15, grey_colour, align_near,
              false, style_regular);
    char percent[16];
    // progress is a fraction: 0.426 is written as 43%.
    std::snprintf(percent, sizeof percent, "%.0f%%", s.job.progress * 100);
    draw_label(cr, percent, {x + width - 120, y + 26, 120, 28}, 22, false, align_far);
}

std::string tip_text() {
    LauncherState& s = launcher_state();
    // The first match wins: a running job, then the open wizard, then the controls page, then the
    // prepare status. The package check is left out, so its run does not hide the tips below.
    if (s.job.running && s.job.kind != kind_check_package)
        return job_status(s.job);
    if (s.wizard_open)
        return "Your disc is only read. Nothing is downloaded and nothing leaves this PC.";
    if (s.page == page_controls)
        return "Select a box and press a key or button for it. Esc cancels, Delete clears a key.";
    switch (s.prepare_status) {
    case prepare_checking:
        return "Checking the game files...";
    case prepare_not_prepared:
    case prepare_again:
        return "The game needs preparing (about a minute) - press Play.";
    default:
        return "Ready to race! In the game: F1 settings, F12 screenshot, Alt+Enter full screen.";
    }
}

void draw_tip_line(cairo_t* cr) {
    draw_outlined_text(cr, tip_text(), {270, 642, 980, 30}, condensed_family(), style_bold, 19, light_colour,
                       align_near, 0.2f, 2.4f);
}

} // namespace qor
