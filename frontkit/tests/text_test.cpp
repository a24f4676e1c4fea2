/*
 * Checks text measuring and drawing by numbers and pixels, with no reference images. Measuring
 * tests compare widths with each other; drawing tests paint known colours on a small canvas and
 * look at the box, rows and colours of the ink. Expected places follow from the rectangle, the
 * size and the shear, and the tolerances leave room for the shapes of whichever font is installed.
 */
#include "frontkit/text.h"

#include "frontkit/tests/canvas.h"
#include "frontkit/tests/measure_table.h"
#include "host/process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace qor;
using namespace qor::testing;

constexpr const char* long_text = "The quick brown fox jumps over the lazy dog again and again";

TEST(MeasureText, ScalesLinearlyWithTheSize) {
    Canvas canvas(4, 4);
    for (const char* text : {"Play", "Internal resolution", "iiii", "W"})
        for (float size : {7.0f, 11.0f, 13.7f, 24.0f})
            for (int style : {style_regular, style_bold}) {
                const float once = measure_text(canvas.cr(), text, size, style);
                const float twice = measure_text(canvas.cr(), text, 2 * size, style);
                ASSERT_GT(once, 0) << text;
                EXPECT_NEAR(twice / once, 2.0, 1e-3) << text << " at " << size;
            }
}

TEST(MeasureText, DoesNotDependOnPositionOrTheDevice) {
    Canvas canvas(4, 4);
    const float plain = measure_text(canvas.cr(), "Internal resolution", 13, style_regular);
    // A shift by part of a pixel would change the width if glyph positions were rounded to the
    // device grid.
    cairo_translate(canvas.cr(), 0.37, 0.21);
    EXPECT_EQ(measure_text(canvas.cr(), "Internal resolution", 13, style_regular), plain);
    // Twice the device scale does not change the width in the context's own units.
    cairo_scale(canvas.cr(), 2, 2);
    EXPECT_NEAR(measure_text(canvas.cr(), "Internal resolution", 13, style_regular), plain, 1e-3 * plain);
}

// Trailing spaces leave no ink but still take room, over 8 units for three at size 16, so the
// width must be the logical one.
TEST(MeasureText, CountsTrailingSpacesAndTheStyle) {
    Canvas canvas(4, 4);
    const float word = measure_text(canvas.cr(), "Play", 16, style_regular);
    EXPECT_GT(measure_text(canvas.cr(), "Play   ", 16, style_regular), word + 8);
    EXPECT_GT(measure_text(canvas.cr(), "Play", 16, style_bold), word);
    EXPECT_EQ(measure_text(canvas.cr(), "", 16, style_regular), 0);
}

// Two fresh processes must print the same table as this one, so widths cannot depend on what ran
// earlier in a process.
TEST(MeasureText, IsTheSameInEveryProcess) {
    const std::string here = measurement_table();
    for (int run = 0; run < 2; ++run) {
        const host::ProcessResult probe = host::run_process(QOR_MEASURE_PROBE, {});
        ASSERT_EQ(probe.exit_code, 0) << probe.output;
        EXPECT_EQ(probe.output, here);
    }
}

TEST(DrawText, StaysInsideItsRectangle) {
    const RectF r{10, 10, 120, 30};
    struct Case {
        const char* text;
        bool wrap;
        int alignment;
    };
    // The far-aligned long line would spill to the left if it were not cut. The wrapped one has
    // more lines than 30 units of height can hold, so it depends on the clip.
    for (Case c : {Case{"Hello", false, align_near}, Case{long_text, false, align_near},
                   Case{long_text, false, align_far}, Case{long_text, true, align_centre}}) {
        SCOPED_TRACE(c.text);
        Canvas canvas(200, 80);
        draw_text(canvas.cr(), c.text, r, 16, 0xFFFFFFFF, c.alignment, c.wrap, style_regular);
        const InkBox ink = canvas.ink(1);
        ASSERT_FALSE(ink.empty());
        EXPECT_GE(ink.left, 10);
        // The far edges are exclusive: 10 + 120 = 130 makes 129 the last column, and 10 + 30 = 40
        // makes 39 the last row.
        EXPECT_LE(ink.right, 129);
        EXPECT_GE(ink.top, 10);
        EXPECT_LE(ink.bottom, 39);
    }
}

TEST(DrawText, CutsALongLineWithAnEllipsis) {
    const float size = 16;
    Canvas canvas(300, 60);
    draw_text(canvas.cr(), long_text, {10, 10, 150, 30}, size, 0xFFFFFFFF, align_near, false, style_regular);
    const InkBox all = canvas.ink(64);
    ASSERT_FALSE(all.empty());
    EXPECT_GT(all.bottom - all.top, 0.5 * size) << "letters reach above the dots";
    // The last ink is the ellipsis: low dots only, no letter cut at the edge.
    const InkBox end = canvas.ink_in(all.right - int(0.4f * size), 0, all.right, 59, 64);
    EXPECT_LE(end.bottom - end.top + 1, 0.2 * size);
    EXPECT_GE(end.top, all.centre_y());
}

TEST(DrawText, AlignsAndCentresOneLine) {
    const RectF r{20, 10, 200, 40};
    struct Case {
        int alignment;
        double expected; // of the ink: left for near, centre for centre, right for far
    };
    // The box runs from 20 to 220, so its centre is 120. The tolerance of 3 takes up the blank
    // margin beside the letters.
    for (Case c : {Case{align_near, 20}, Case{align_centre, 120}, Case{align_far, 220}}) {
        Canvas canvas(260, 80);
        draw_text(canvas.cr(), "Hello", r, 20, 0xFFFFFFFF, c.alignment, false, style_regular);
        const InkBox ink = canvas.ink();
        const double at = c.alignment == align_near     ? ink.left
                          : c.alignment == align_centre ? ink.centre_x()
                                                        : ink.right + 1;
        EXPECT_NEAR(at, c.expected, 3) << "alignment " << c.alignment;
        EXPECT_NEAR(ink.centre_y(), 30, 4);
    }
}

TEST(DrawText, WrapsIntoLinesFromTheTop) {
    const float size = 14;
    Canvas canvas(200, 200);
    draw_text(canvas.cr(), long_text, {10, 10, 120, 180}, size, 0xFFFFFFFF, align_near, true, style_regular);
    const InkBox ink = canvas.ink(1);
    // 2.5 * 14 = 35 pixels of ink need several lines, and a top within 7 of the box's edge shows
    // that they are not centred in its 180 units.
    EXPECT_GT(ink.bottom - ink.top, 2.5 * size);
    EXPECT_LT(ink.top, 10 + 0.5 * size);
    EXPECT_LE(ink.right, 129);
}

// Runs of dark (outline) pixels on the middle row of the ink, left of the first light pixel.
int outline_run(const Canvas& canvas) {
    const InkBox ink = canvas.ink();
    const int row = int(ink.centre_y());
    int run = 0;
    for (int x = ink.left; x <= ink.right; ++x) {
        const Premultiplied p = canvas.pixel(x, row);
        if (p.r > 192)
            break;
        // Counts dark pixels that are more than half opaque. Stopping at the light fill keeps the
        // right-hand outline out of the count.
        run += p.a > 128 && p.r < 64;
    }
    return run;
}

TEST(DrawOutlinedText, OutlineWidths) {
    struct Case {
        float outline;
        double half_width; // the outline shows outside the fill: half of it
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fill covers the inner half of the stroke: the default 0.13 * 60 = 7.8 shows 3.9, and 10
    // shows 5. NaN must act like a negative width and pick the default.
    for (Case c : {Case{-1, 0.13 * 60 / 2}, Case{nan, 0.13 * 60 / 2}, Case{10, 5}, Case{0, 0}}) {
        SCOPED_TRACE(c.outline);
        Canvas canvas(200, 120);
        draw_outlined_text(canvas.cr(), "I", {20, 10, 160, 100}, choose_fonts().body, style_regular, 60,
                           0xFFFFFFFF, align_centre, 0, c.outline);
        EXPECT_NEAR(outline_run(canvas), c.half_width, 1.0);
    }
}

TEST(DrawOutlinedText, EmptyTextDrawsNothing) {
    Canvas canvas(100, 60);
    draw_outlined_text(canvas.cr(), "", {0, 0, 100, 60}, choose_fonts().body, style_bold, 20, 0xFFFFFFFF,
                       align_near, 0, -1);
    draw_label(canvas.cr(), "", {0, 0, 100, 60}, 20, true, align_near);
    EXPECT_TRUE(canvas.blank());
}

TEST(DrawLabel, AccentWhenSelected) {
    for (bool selected : {true, false}) {
        Canvas canvas(200, 80);
        draw_label(canvas.cr(), "HI", {10, 10, 180, 60}, 44, selected, align_centre);
        const Argb want = selected ? accent_colour : 0xFFC9CBCD,
                   other = selected ? 0xFFC9CBCD : accent_colour;
        // The wanted colour is matched tightly and the other one loosely, so even a near match of
        // the wrong colour fails.
        int wanted = 0, others = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                wanted += near_colour(canvas, x, y, premultiply(want), 1.5) ? 1 : 0;
                others += near_colour(canvas, x, y, premultiply(other), 12) ? 1 : 0;
            }
        EXPECT_GT(wanted, 50) << "selected " << selected;
        EXPECT_EQ(others, 0);
    }
}

// The mean column of ink (alpha above half) on a row.
double row_centre(const Canvas& canvas, int row) {
    double sum = 0;
    int count = 0;
    for (int x = 0; x < canvas.width(); ++x)
        if (canvas.pixel(x, row).a > 128)
            sum += x + 0.5, ++count;
    // A blank row gives NaN, which makes EXPECT_NEAR fail in the tests instead of passing as
    // column 0.
    return count ? sum / count : std::nan("");
}

// How far a stem leans: columns to the right per row upwards.
double lean(const Canvas& canvas, int margin) {
    // The margin keeps both rows off the stem's ends. With a shear of 0.5 and rows 50 apart, the
    // upper centre lies 25 columns to the right.
    const InkBox ink = canvas.ink();
    const int top = ink.top + margin, bottom = ink.bottom - margin;
    return (row_centre(canvas, top) - row_centre(canvas, bottom)) / (bottom - top);
}

TEST(DrawOutlinedText, LeansByTheShearAboutTheMiddleLine) {
    const RectF r{60, 20, 160, 100};
    // Reference for the middle row, 20 + 100 / 2 = 70, which the shear must leave in place. With
    // an outline of 0 the ink is the fill alone.
    Canvas upright(280, 140);
    draw_outlined_text(upright.cr(), "I", r, choose_fonts().body, style_bold, 80, 0xFFFFFFFF, align_centre, 0,
                       0);
    for (float shear : {0.5f, 0.0f, -0.5f}) {
        Canvas canvas(280, 140);
        draw_outlined_text(canvas.cr(), "I", r, choose_fonts().body, style_bold, 80, 0xFFFFFFFF, align_centre,
                           shear, 0);
        EXPECT_NEAR(lean(canvas, 6), shear, 0.03);
        EXPECT_NEAR(row_centre(canvas, 70), row_centre(upright, 70), 0.6) << "the middle line stays";
    }
}

TEST(DrawHeading, LeansWithAGradientAndABlackOutline) {
    const float size = 80, y = 10;
    Canvas canvas(300, 140);
    draw_heading(canvas.cr(), "I", 40, y, size);
    EXPECT_NEAR(lean(canvas, 12), 0.3, 0.03);

    // Inside the stem, the fill runs from light at y + 0.15 size to darker at y + 1.1 size.
    const InkBox ink = canvas.ink();
    // For y = 10 and size 80 the gradient runs from 22 to 98. Row 60 has its centre at 60.5, so t
    // = 38.5 / 76 = 0.51.
    auto fill_at = [&](int row) {
        const double t = (row + 0.5 - (y + 0.15 * size)) / (0.95 * size);
        return premultiply(mix(0xFFD2D4D6, 0xFF9EA2A6, t - std::floor(t)));
    };
    // The outline shows 0.12 * 80 / 2 = 4.8 pixels, so 12 rows in from either end is inside the
    // fill.
    for (int row : {ink.top + 12, int(ink.centre_y()), ink.bottom - 12})
        EXPECT_TRUE(near_colour(canvas, int(row_centre(canvas, row)), row, fill_at(row), 3));
    // The outline: black pixels at the stem's left edge.
    const int row = int(ink.centre_y());
    // Skips the blended edge pixels. One pixel further is still within the 4.8 of black.
    int x = ink.left;
    while (canvas.pixel(x, row).a < 250)
        ++x;
    EXPECT_TRUE(near_colour(canvas, x + 1, row, premultiply(0xFF000000), 3));
}

} // namespace
