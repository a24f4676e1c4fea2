// Inputs that Cairo would turn into a sticky error (or that would stall the drawing thread) are refused
// before they reach it: the element is not drawn and the context stays usable.
#include "frontkit/panels.h"
#include "frontkit/text.h"

#include "frontkit/tests/canvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using namespace qor;
using namespace qor::testing;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// Finite, so it passes a check for NaN and infinity, yet sums and products with it can overflow to
// infinity.
constexpr float huge = std::numeric_limits<float>::max();

// One call with one unusable argument or an extreme one. The name appears in the failure message,
// since all entries run inside a single test.
struct BadCall {
    const char* name;
    std::function<void(cairo_t*)> draw;
    // True demands a blank canvas. False only drops that demand: the context must still come out
    // without an error.
    bool draws_nothing = true; // otherwise the rest of the element may be drawn
};

const FontFamily& body() {
    return choose_fonts().body;
}

const BadCall bad_calls[] = {
    {"row panel NaN x",
     [](cairo_t* cr) {
         draw_row_panel(cr, {nan, 0, 50, 20}, true);
     }},
    {"row panel infinite width",
     [](cairo_t* cr) {
         draw_row_panel(cr, {0, 0, inf, 20}, true);
     }},
    {"row panel zero height",
     [](cairo_t* cr) {
         draw_row_panel(cr, {0, 0, 50, 0}, true);
     }},
    {"highlight negative width",
     [](cairo_t* cr) {
         // Turned the right way round, this rectangle would cover x 10 to 60, well inside the
         // canvas, so a highlight that was drawn anyway would show up as ink.
         draw_highlight(cr, {60, 0, -50, 20}, true);
     }},
    {"highlight NaN height",
     [](cairo_t* cr) {
         draw_highlight(cr, {0, 0, 50, nan}, false);
     }},
    {"panel NaN opacity",
     [](cairo_t* cr) {
         draw_panel(cr, {0, 0, 50, 20}, nan);
     }},
    {"panel infinite opacity",
     [](cairo_t* cr) {
         draw_panel(cr, {0, 0, 50, 20}, inf);
     }},
    {"panel negative opacity",
     [](cairo_t* cr) {
         // Below the 0..1 range the panel is skipped. It must not be mirrored to a positive alpha.
         draw_panel(cr, {0, 0, 50, 20}, -1);
     }},
    {"panel infinite y",
     [](cairo_t* cr) {
         draw_panel(cr, {0, -inf, 50, 20}, 1);
     }},
    {"header bar NaN opacity",
     [](cairo_t* cr) {
         draw_header_bar(cr, {0, 0, 50, 20}, nan);
     }},
    {"header bar zero width",
     [](cairo_t* cr) {
         draw_header_bar(cr, {0, 0, 0, 20}, 1);
     }},
    {"title rule NaN y", [](cairo_t* cr) { draw_title_rule(cr, 0, 50, nan, 10); }},
    {"title rule infinite right", [](cairo_t* cr) { draw_title_rule(cr, 0, inf, 5, 10); }},
    {"title rule reversed", [](cairo_t* cr) { draw_title_rule(cr, 50, 0, 5, 60); }},
    {"grid NaN strength",
     [](cairo_t* cr) {
         draw_grid_backdrop(cr, {0, 0, 100, 60}, 20, nan);
     }},
    {"grid zero strength",
     [](cairo_t* cr) {
         draw_grid_backdrop(cr, {0, 0, 100, 60}, 20, 0);
     }},
    {"grid NaN width",
     [](cairo_t* cr) {
         draw_grid_backdrop(cr, {0, 0, nan, 60}, 20, 1);
     }},
    {"grid zero spacing",
     [](cairo_t* cr) {
         // A bad spacing spoils only the lines. The backdrop and the vignette do not depend on it,
         // so this entry and the other spacing entries allow ink.
         draw_grid_backdrop(cr, {0, 0, 100, 60}, 0, 1);
     },
     false},
    {"grid NaN spacing",
     [](cairo_t* cr) {
         draw_grid_backdrop(cr, {0, 0, 100, 60}, nan, 1);
     },
     false},
    {"grid infinite spacing",
     [](cairo_t* cr) {
         draw_grid_backdrop(cr, {0, 0, 100, 60}, inf, 1);
     },
     false},
    {"grid negative spacing",
     [](cairo_t* cr) {
         draw_grid_backdrop(cr, {0, 0, 100, 60}, -20, 1);
     },
     false},
    {"grid spacing far below a pixel",
     [](cairo_t* cr) {
         // Crossing 100 units in steps of 1e-7 would take a billion lines. Near 100 such a step is
         // also too small to change a float, so a loop that adds it to a position would never end.
         draw_grid_backdrop(cr, {0, 0, 100, 60}, 1e-7f, 1);
     },
     false},
    {"grid on a huge rectangle",
     [](cairo_t* cr) {
         // The spacing is ordinary here and the size is the problem: one line per unit would mean
         // about 3.4e38 lines in each direction.
         draw_grid_backdrop(cr, {0, 0, huge, huge}, 1, 1);
     },
     false},
    {"grid on a tiny rectangle",
     [](cairo_t* cr) {
         // The sides are above zero, so a check for empty rectangles lets them through, but they
         // vanish when Cairo rounds coordinates to its fixed-point grid.
         draw_grid_backdrop(cr, {0, 0, 1e-30f, 1e-30f}, 1, 1);
     },
     false},
    {"key cap infinite height",
     [](cairo_t* cr) {
         draw_key_cap(cr, {0, 0, 30, inf}, "A", true, 0xFFFFFFFF);
     }},
    {"key cap zero size",
     [](cairo_t* cr) {
         draw_key_cap(cr, {5, 5, 0, 0}, "A", false, 0xFFFFFFFF);
     }},
    {"status mark NaN size", [](cairo_t* cr) { draw_status_mark(cr, 10, 10, nan, true); }},
    {"status mark zero size", [](cairo_t* cr) { draw_status_mark(cr, 10, 10, 0, false); }},
    {"status mark NaN x", [](cairo_t* cr) { draw_status_mark(cr, nan, 10, 20, false); }},
    {"progress bar NaN width",
     [](cairo_t* cr) {
         draw_progress_bar(cr, {0, 0, nan, 20}, 0.5);
     }},
    {"progress bar NaN fraction",
     [](cairo_t* cr) {
         // Comparisons with NaN are false, so a plain clamp to 0..1 hands it on unchanged. The
         // bar's background may still appear.
         draw_progress_bar(cr, {0, 0, 50, 20}, nan);
     },
     false},
    {"text NaN size",
     [](cairo_t* cr) {
         draw_text(cr, "Play", {0, 0, 100, 30}, nan, 0xFFFFFFFF, 0, false, 0);
     }},
    {"text zero size",
     [](cairo_t* cr) {
         draw_text(cr, "Play", {0, 0, 100, 30}, 0, 0xFFFFFFFF, 0, false, 0);
     }},
    {"text negative size",
     [](cairo_t* cr) {
         draw_text(cr, "Play", {0, 0, 100, 30}, -12, 0xFFFFFFFF, 0, true, 0);
     }},
    {"text size beyond layout",
     [](cairo_t* cr) {
         // Positive and finite, so tests for sign and NaN are not enough; the size needs an upper
         // limit as well.
         draw_text(cr, "Play", {0, 0, 100, 30}, 1e30f, 0xFFFFFFFF, 0, 0, 0);
     }},
    {"text infinite width",
     [](cairo_t* cr) {
         draw_text(cr, "Play", {0, 0, inf, 30}, 12, 0xFFFFFFFF, 0, false, 0);
     }},
    {"text zero height",
     [](cairo_t* cr) {
         draw_text(cr, "Play", {0, 0, 100, 0}, 12, 0xFFFFFFFF, 0, false, 0);
     }},
    {"text alignment 3",
     [](cairo_t* cr) {
         // An unknown alignment drops the text altogether; it does not fall back to another
         // alignment. The entry below does the same with a negative value.
         draw_text(cr, "Play", {0, 0, 100, 30}, 12, 0xFFFFFFFF, 3, false, 0);
     }},
    {"text alignment -1",
     [](cairo_t* cr) {
         draw_text(cr, "Play", {0, 0, 100, 30}, 12, 0xFFFFFFFF, -1, true, 0);
     }},
    {"text not UTF-8",
     [](cairo_t* cr) {
         // The literal is split because a hex escape takes every hex digit that follows: written
         // in one piece, the a of "ay" would be read as part of \xfe.
         draw_text(cr,
                   "Pl\xff\xfe"
                   "ay",
                   {0, 0, 100, 30}, 12, 0xFFFFFFFF, 0, 0, 0);
     },
     false},
    {"text on a huge rectangle",
     [](cairo_t* cr) {
         // All four numbers are finite and the far edges come out at 0, so the text may be placed,
         // only far outside the canvas.
         draw_text(cr, "Play", {-huge, -huge, huge, huge}, 12, 0xFFFFFFFF, 0, 1, 0);
     },
     false},
    {"outlined NaN shear",
     [](cairo_t* cr) {
         draw_outlined_text(cr, "Play", {0, 0, 100, 30}, body(), 1, 20, 0xFFFFFFFF, 0, nan, -1);
     }},
    {"outlined infinite shear",
     [](cairo_t* cr) {
         draw_outlined_text(cr, "Play", {0, 0, 100, 30}, body(), 1, 20, 0xFFFFFFFF, 0, -inf, -1);
     }},
    {"outlined huge shear",
     [](cairo_t* cr) {
         // Unlike the NaN and infinite shears above, this one is finite, so the text may be
         // attempted, but the resulting coordinates must not put the context in error.
         draw_outlined_text(cr, "Play", {0, 0, 100, 30}, body(), 1, 20, 0xFFFFFFFF, 0, 1e30f, -1);
     },
     false},
    {"outlined infinite outline",
     [](cairo_t* cr) {
         // Only the outline is unusable, so the filled letters may still be drawn.
         draw_outlined_text(cr, "Play", {0, 0, 100, 30}, body(), 1, 20, 0xFFFFFFFF, 0, 0, inf);
     },
     false},
    {"outlined NaN size",
     [](cairo_t* cr) {
         draw_outlined_text(cr, "Play", {0, 0, 100, 30}, body(), 1, nan, 0xFFFFFFFF, 0, 0, -1);
     }},
    {"outlined empty family",
     [](cairo_t* cr) {
         draw_outlined_text(cr, "Play", {0, 0, 100, 30}, FontFamily{}, 1, 20, 0xFFFFFFFF, 0, 0, -1);
     },
     false},
    {"label NaN rectangle",
     [](cairo_t* cr) {
         draw_label(cr, "Play", {nan, nan, nan, nan}, 20, true, 0);
     }},
    {"label negative size",
     [](cairo_t* cr) {
         draw_label(cr, "Play", {0, 0, 100, 30}, -20, true, 0);
     }},
    {"heading NaN x", [](cairo_t* cr) { draw_heading(cr, "Play", nan, 0, 40); }},
    {"heading infinite size", [](cairo_t* cr) { draw_heading(cr, "Play", 0, 0, inf); }},
    {"heading zero size", [](cairo_t* cr) { draw_heading(cr, "Play", 0, 0, 0); }},
    {"heading far away", [](cairo_t* cr) { draw_heading(cr, "Play", 1e30f, -1e30f, 40); }, false},
};

TEST(BadInput, LeavesTheContextClean) {
    for (const BadCall& call : bad_calls) {
        SCOPED_TRACE(call.name);
        // A fresh canvas for each entry keeps one call's leftovers from hiding or causing a
        // failure in the next.
        Canvas canvas(160, 80);
        call.draw(canvas.cr());
        // Cairo ignores drawing once a context is in error, so the checks below would mean
        // nothing; the assertion ends the test here.
        ASSERT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
        if (call.draws_nothing) {
            EXPECT_TRUE(canvas.blank());
        }
        // Later drawing on the same context is intact.
        canvas.clear();
        // A good status does not reveal a clip, transform or path left behind, so a known rule and
        // text are drawn. The rule runs from x 20 to 140 at y 40, and the pixel at 80, 41 lies in
        // its middle.
        draw_title_rule(canvas.cr(), 20, 140, 40, 20);
        draw_text(canvas.cr(), "Play", {20, 50, 120, 24}, 14, 0xFFFFFFFF, align_near, false, style_regular);
        EXPECT_TRUE(near_colour(canvas, 80, 41, premultiply(0xFFB3141C)));
        EXPECT_FALSE(canvas.ink_in(20, 50, 139, 73).empty());
    }
}

TEST(BadInput, MeasuringAnUnmeasurableTextGivesZero) {
    Canvas canvas(4, 4);
    // The result must be exactly 0, so that callers can add it to a layout without testing for NaN
    // first.
    for (float size : {nan, inf, -inf, 0.0f, -3.0f, 1e30f})
        EXPECT_EQ(measure_text(canvas.cr(), "Play", size, style_regular), 0) << size;
    // The error status is sticky, so one check after the loop covers all the sizes.
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
}

TEST(BadInput, AContextAlreadyInErrorOrMissingIsLeftAlone) {
    // Without a surface Cairo returns a context that is already in error, not a null pointer,
    // which gives the first of the two cases.
    cairo_t* broken = cairo_create(nullptr);
    ASSERT_NE(cairo_status(broken), CAIRO_STATUS_SUCCESS);
    // The cast gives both list elements the same type, which the loop needs to deduce one. The
    // arguments below are all usable, so the context alone is the reason to do nothing.
    for (cairo_t* cr : {broken, static_cast<cairo_t*>(nullptr)}) {
        draw_row_panel(cr, {0, 0, 50, 20}, true);
        draw_highlight(cr, {0, 0, 50, 20}, true);
        draw_panel(cr, {0, 0, 50, 20}, 1);
        draw_header_bar(cr, {0, 0, 50, 20}, 1);
        draw_title_rule(cr, 0, 50, 5, 10);
        draw_grid_backdrop(cr, {0, 0, 50, 20}, 10, 1);
        draw_key_cap(cr, {0, 0, 30, 20}, "A", false, 0xFFFFFFFF);
        draw_status_mark(cr, 0, 0, 20, true);
        draw_progress_bar(cr, {0, 0, 50, 20}, 0.5);
        draw_text(cr, "Play", {0, 0, 50, 20}, 12, 0xFFFFFFFF, 0, false, 0);
        draw_outlined_text(cr, "Play", {0, 0, 50, 20}, choose_fonts().body, 0, 12, 0xFFFFFFFF, 0, 0, -1);
        draw_label(cr, "Play", {0, 0, 50, 20}, 12, true, 0);
        draw_heading(cr, "Play", 0, 0, 30);
        // The drawing calls return nothing, so for them getting this far without a crash is the
        // check; the measurement can also be compared.
        EXPECT_EQ(measure_text(cr, "Play", 12, 0), 0);
    }
    cairo_destroy(broken);
}

} // namespace
