// Draws one page with every primitive of the kit and every font role, checks it at the designed places,
// and keeps it as a PNG in the build folder for review.
#include "frontkit/panels.h"
#include "frontkit/text.h"

#include "frontkit/tests/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

using namespace qor;
using namespace qor::testing;

constexpr Argb text_colour = 0xFFE8EAEC;
constexpr Argb cap_outline = 0xFF8FA3B5;

// Painted back to front, with the backdrop first. The test below samples fixed pixels, so moving
// or recolouring an item here means changing its sample there.
void draw_specimen(cairo_t* cr) {
    draw_grid_backdrop(cr, {0, 0, 900, 640}, 40, 1);
    draw_header_bar(cr, {0, 0, 900, 60}, 1);
    draw_heading(cr, "Vantrelle 2 Native", 24, 2, 44);
    draw_title_rule(cr, 24, 876, 64.5f, 220);

    draw_panel(cr, {24, 84, 420, 300}, 0.9f);
    const char* rows[] = {"Renderer", "Internal resolution", "Frame rate"};
    // Rows are 40 high and 48 apart, so they start at 100, 148 and 196. Row 1 is the selected one,
    // and row 2 shows the mark's other state.
    for (int i = 0; i < 3; ++i) {
        const float y = 100 + 48.0f * i;
        draw_row_panel(cr, {36, y, 396, 40}, i == 1);
        draw_label(cr, rows[i], {48, y, 260, 40}, 20, i == 1, align_near);
        draw_status_mark(cr, 390, y + 8, 24, i != 2);
    }
    draw_text(cr,
              "Plain text in the body family wraps into lines inside its rectangle and is clipped to it, so "
              "nothing of it spills over the panel's edge.",
              {48, 256, 380, 60}, 15, text_colour, align_near, true, style_regular);
    draw_text(cr, "One line that is far too long for its box ends with an ellipsis", {48, 326, 300, 24}, 15,
              text_colour, align_near, false, style_bold);

    draw_highlight(cr, {476, 84, 190, 44}, true);
    draw_label(cr, "Play", {476, 84, 190, 44}, 22, true, align_centre);
    draw_highlight(cr, {686, 84, 190, 44}, false);
    draw_label(cr, "Settings", {686, 84, 190, 44}, 22, false, align_centre);

    draw_outlined_text(cr, "LEANING LABEL", {476, 150, 400, 50}, condensed_family(), style_bold, 34,
                       0xFFFF9A2A, align_near, 0.25f, -1);

    // The half unit puts the top edge at 220.5, the centre of pixel row 220, and the middle at
    // 494.5. The test looks for the rim at pixel (494, 220).
    draw_key_cap(cr, {476.5f, 220.5f, 36, 36}, "A", true, cap_outline);
    draw_key_cap(cr, {524, 220, 56, 36}, "Esc", false, cap_outline);
    // The next cap is placed after the measured word. The extra 2 units of box width keep rounding
    // from cutting the word with an ellipsis.
    const float hint_width = measure_text(cr, "Back", 16, style_regular);
    draw_text(cr, "Back", {592, 220, hint_width + 2, 36}, 16, text_colour, align_near, false, style_regular);
    draw_key_cap(cr, {600 + hint_width, 220, 64, 36}, "Enter", false, cap_outline);

    draw_progress_bar(cr, {476, 290, 400, 22}, 0.62);
    draw_progress_bar(cr, {476, 326, 400, 22}, 0);

    draw_text(cr, "Fonts: " + chosen_font_names(), {24, 600, 852, 28}, 14, text_colour, align_near, false,
              style_regular);
}

// Pixels of a rectangle within tolerance of a colour (opaque text and marks over any background).
int count_colour(const Canvas& canvas, int x0, int y0, int x1, int y1, Argb colour, double tolerance = 3) {
    // Both corners are included. Blended edge pixels can miss the tolerance, so the count is lower
    // than the area the text covers.
    int count = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            count += near_colour(canvas, x, y, premultiply(colour), tolerance) ? 1 : 0;
    return count;
}

TEST(Specimen, EveryPrimitiveAndFontRoleOnOnePage) {
    Canvas canvas(900, 640);
    draw_specimen(canvas.cr());
    // A cairo context keeps its first error and ignores later drawing, so one check here covers
    // the whole page.
    ASSERT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);

    // Opaque parts at their designed places.
    EXPECT_TRUE(near_colour(canvas, 400, 65, premultiply(0xFFB3141C)));     // the red rule
    EXPECT_TRUE(near_colour(canvas, 500, 70, premultiply(0xFFD8D8D8)));     // the grey line under it
    EXPECT_TRUE(near_colour(canvas, 37, 170, premultiply(accent_colour)));  // the selected row's bar
    EXPECT_TRUE(near_colour(canvas, 570, 127, premultiply(accent_colour))); // the selected button's underline
    // Colours are compared at pixel centres: row 301 is 301.5, which is (301.5 - 290) / 22 = 0.52
    // of the way down the bar's gradient.
    EXPECT_TRUE(near_colour(canvas, 478, 301, premultiply(mix(0xFFFF9A2A, 0xFFB05A00, (301.5 - 290) / 22))));
    // 0.62 of 396 fills 245.5 units from x + 2.
    EXPECT_TRUE(near_colour(canvas, 476 + 2 + 244, 301,
                            premultiply(mix(0xFFFF9A2A, 0xFFB05A00, (301.5 - 290) / 22))));
    // Just past the end of the fill. The trough colour is slightly see-through, so the backdrop
    // shifts it and the tolerance is wide.
    EXPECT_TRUE(near_colour(canvas, 476 + 2 + 246, 301, premultiply(0xDC0C0E10), 40));
    EXPECT_FALSE(near_colour(canvas, 480, 337, premultiply(0xFFFF9A2A), 60)); // the empty bar
    EXPECT_TRUE(near_colour(canvas, 398, 123, premultiply(0xFF7BC86C)));      // the first row's tick
    EXPECT_TRUE(near_colour(canvas, 494, 220, premultiply(cap_outline)));     // the round cap's rim

    // Text of every role where it was drawn.
    EXPECT_GT(count_colour(canvas, 24, 0, 700, 60, 0xFF000000, 8), 100) << "the heading's outline";
    EXPECT_GT(count_colour(canvas, 48, 148, 308, 188, accent_colour), 20) << "the selected label";
    EXPECT_GT(count_colour(canvas, 48, 100, 308, 140, 0xFFC9CBCD), 20) << "a label";
    EXPECT_GT(count_colour(canvas, 48, 256, 428, 316, text_colour), 100) << "the wrapped text";
    // The box ends at 316 and the next text starts at 326, so the rows between must hold no text
    // colour.
    EXPECT_EQ(count_colour(canvas, 48, 317, 428, 325, text_colour), 0) << "clipped to its rectangle";
    EXPECT_GT(count_colour(canvas, 476, 150, 876, 200, 0xFFFF9A2A), 100) << "the outlined text";
    EXPECT_GT(count_colour(canvas, 476, 220, 700, 256, 0xFFD2D4D6), 10) << "the key caps' labels";
    EXPECT_GT(count_colour(canvas, 24, 600, 876, 628, text_colour), 50) << "the font names";

    const std::filesystem::path png = QOR_SPECIMEN_PNG;
    // cairo does not create folders, so the write would fail if this one were missing.
    std::filesystem::create_directories(png.parent_path());
    ASSERT_EQ(cairo_surface_write_to_png(canvas.surface(), png.c_str()), CAIRO_STATUS_SUCCESS);
    // Reading the file back proves that it decodes at full size. On failure cairo returns an error
    // surface and not null, so the status is what to check.
    cairo_surface_t* reread = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(reread), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(reread), 900);
    EXPECT_EQ(cairo_image_surface_get_height(reread), 640);
    cairo_surface_destroy(reread);
    // Puts the path and the fonts in the test report, since the look of the page depends on the
    // fonts installed.
    RecordProperty("specimen", png.string());
    RecordProperty("chosen_fonts", chosen_font_names());
}

} // namespace
