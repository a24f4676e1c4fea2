// The Disc & Setup page.
#include "data/expected_disc.h"
#include "frontkit/localisation.h"
#include "frontkit/panels.h"
#include "frontkit/text.h"
#include "host/folder.h"
#include "launcher/disc_folder.h"
#include "launcher/disc_jobs.h"
#include "launcher/launcher_ini.h"
#include "launcher/play_page.h"
#include "launcher/state.h"
#include "launcher/widgets.h"

#include "common/files.h"

namespace qor {

namespace {

void draw_game_row(cairo_t* cr, float& y, const LauncherState& s) {
    std::uint64_t library_size = 0;
    // A result of 0 means the size could be read, which serves here as the sign that a code
    // library exists. The size is asked for again at each paint.
    const bool library = host::path_size(s.paths.code_library, library_size) == 0;
    if (s.prepare_status == prepare_prepared) {
        std::string text = translate("Prepared for this version");
        if (library)
            text += " (" + format_size(library_size) + ")";
        draw_detail_row(cr, y, "Game", text, mark_tick);
        return;
    }
    if (s.prepare_status == prepare_checking) {
        draw_detail_row(cr, y, "Game", "Checking...", mark_none);
        return;
    }
    // Reached only when the status is neither prepared nor checking, so a library that exists here
    // is reported as belonging to another version.
    draw_detail_row(cr, y, "Game", library ? "Made by another version: prepare again" : "Not prepared yet",
                    mark_cross);
}

} // namespace

void draw_setup_page(cairo_t* cr) {
    LauncherState& s = launcher_state();
    const bool checking = folder_check_running();
    // The code of the last finished check; the Edition row tests checking first, so an old result
    // is not shown there during a new check.
    const bool passed = s.folder_check_code == 0;
    const bool good = passed && !checking; // no check or preparation of a folder while it is checked
    float y = 154;
    draw_detail_row(cr, y, "Disc Folder", s.ini.folder.empty() ? "(none)" : s.ini.folder,
                    passed ? mark_tick : mark_cross);
    if (checking)
        draw_detail_row(cr, y, "Edition", "Checking...", mark_none);
    else
        draw_detail_row(cr, y, "Edition",
                        passed ? "North America, SLUS-99001 (supported)" : s.folder_check_message,
                        passed ? mark_tick : mark_cross);
    // Zero gets no mark instead of a cross: files not yet verified are not shown as a failure.
    draw_detail_row(cr, y, "Disc Files", disc_files_text(s.ini.verified, expected_disc()),
                    s.ini.verified != 0 ? mark_tick : mark_none);
    draw_game_row(cr, y, s);
    draw_detail_row(cr, y, "Game Folder", path_to_utf8(s.paths.root), mark_none);
    const bool recompiler = !s.paths.recompiler_exe.empty();
    draw_detail_row(cr, y, "Recompiler",
                    recompiler ? path_to_utf8(s.paths.recompiler_exe.filename()) : "qorrecomp not found",
                    recompiler ? mark_tick : mark_cross);

    // A package check leaves the buttons in place. While another kind of job runs, the progress
    // bar and Cancel replace all five, so no second job can be started from them.
    if (s.job.running && s.job.kind != kind_check_package) {
        draw_progress(cr, 304, 440, 640);
        const RectF cancel{984, 432, 180, 40};
        // Takes focus row 0, column 0, the place Check All Files has when no job is shown.
        draw_highlight(cr, cancel, register_focus_item(75, cancel, 0, 0, false));
        draw_label(cr, "Cancel", {1000, 432, 148, 40}, 21, false, align_centre);
    } else {
        // Only the first two buttons depend on good. Change Disc stays enabled after a failed
        // check, since choosing another folder is the way out of it.
        draw_button(cr, 70, {304, 440, 290, 42}, "Check All Files", 0, 0, 21, good, align_centre);
        draw_button(cr, 71, {610, 440, 290, 42}, "Prepare Again", 0, 1, 21, good, align_centre);
        draw_button(cr, 72, {916, 440, 290, 42}, "Change Disc...", 0, 2, 21, true, align_centre);
        draw_button(cr, 73, {304, 494, 290, 42}, "Open Game Folder", 1, 0, 21, true, align_centre);
        draw_button(cr, 74, {610, 494, 290, 42}, "Desktop Shortcut", 1, 1, 21, true, align_centre);
    }
    draw_text(cr, "Your disc is only ever read. Nothing is downloaded and nothing leaves this PC.",
              {304, 580, 800, 30}, 14, dim_colour, align_near, false, style_regular);
}

} // namespace qor
