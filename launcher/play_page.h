// The Play page, job progress and the tip line.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace qor {

enum PrepareStatus : std::int32_t {
    prepare_unknown = 0,
    prepare_checking = 1,
    prepare_prepared = 2,
    prepare_not_prepared = 3,
    prepare_again = 4
};

// Page 0: the Play button, shortcuts, statistics, status rows and the error block or the in-game keys.
void draw_play_page(cairo_t* cr);
// The running job's bar and its line, 54 units high.
void draw_progress(cairo_t* cr, float x, float y, float width);
// The one-line tip under every page.
void draw_tip_line(cairo_t* cr);

// The line under the progress bar at that moment: the job's status, or for a copy its bytes, rate and
// (after 3 s) the time left.
std::string progress_line(double now);
// The tip line's text (an English key or the job's status).
std::string tip_text();

} // namespace qor
