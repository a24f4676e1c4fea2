/*
 * Draws each panel primitive on a small canvas and compares chosen pixels with colours worked out
 * separately from gradients, lines and layers. A PictureCase pairs a drawing call with its probes;
 * check runs it on a fresh transparent canvas and passes the probes to near_colour. Layers are
 * stacked with over in painting order, and gradients are taken at pixel centres. Probes just
 * outside a shape expect none(), so paint that spills over an edge fails too. Key cap labels
 * depend on the installed fonts, so they are judged by the extent of their ink instead.
 */
#include "frontkit/panels.h"

#include "frontkit/fonts.h"
#include "frontkit/text.h"

#include "frontkit/tests/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace qor;
using namespace qor::testing;

struct Probe {
    int x, y;
    Premultiplied expected;
};

// The draw lambdas mostly capture locals by reference, so a case must be checked while those
// locals are in scope.
struct PictureCase {
    const char* name;
    std::function<void(cairo_t*)> draw;
    std::vector<Probe> probes;
};

// The straight colour of a horizontal gradient at the centre of pixel column px.
Premultiplied across(Argb c0, Argb c1, double x, double w, int px) {
    // For x = 10, w = 200 and px = 110, t is 100.5 / 200 = 0.5025. Mixing is done on straight
    // colours, and premultiplying comes last.
    return premultiply(mix(c0, c1, (px + 0.5 - x) / w));
}

Premultiplied none() {
    return {};
}

void check(const PictureCase& c, double tolerance = 2.5) {
    SCOPED_TRACE(c.name);
    // Probes must lie within 260 x 120, as pixel computes the address straight from the
    // coordinates.
    Canvas canvas(260, 120);
    c.draw(canvas.cr());
    // A cairo context in an error state ignores further drawing, so without this a case that
    // expects only none() could pass for the wrong reason.
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    for (const Probe& p : c.probes)
        EXPECT_TRUE(near_colour(canvas, p.x, p.y, p.expected, tolerance));
}

TEST(Panels, RowPanelAndHighlight) {
    // Covers columns 10 to 209 and rows 10 to 49, which makes row 50 the first one outside. The
    // selected row panel has its accent at the left edge, in column 11 but not 13; the selected
    // highlight has it along the bottom, in rows 48 and 49.
    const RectF r{10, 10, 200, 40};
    const Premultiplied shadow = premultiply(0x96000000);
    const PictureCase cases[] = {
        {"row selected",
         [&](cairo_t* cr) { draw_row_panel(cr, r, true); },
         {{11, 20, premultiply(accent_colour)},
          {13, 20, across(0xDC464646, 0x1E262626, 10, 200, 13)},
          {110, 30, across(0xDC464646, 0x1E262626, 10, 200, 110)},
          {110, 49, over(shadow, across(0xDC464646, 0x1E262626, 10, 200, 110))},
          {110, 50, none()}}},
        {"row not selected",
         [&](cairo_t* cr) { draw_row_panel(cr, r, false); },
         {{11, 20, across(0xC8262626, 0x1E262626, 10, 200, 11)},
          {180, 30, across(0xC8262626, 0x1E262626, 10, 200, 180)},
          {180, 49, over(shadow, across(0xC8262626, 0x1E262626, 10, 200, 180))}}},
        {"highlight selected",
         [&](cairo_t* cr) { draw_highlight(cr, r, true); },
         {{60, 20, across(0xD7585858, 0x78464646, 10, 200, 60)},
          {60, 48, premultiply(accent_colour)},
          {60, 49, premultiply(accent_colour)},
          {60, 47, across(0xD7585858, 0x78464646, 10, 200, 60)},
          {11, 20, across(0xD7585858, 0x78464646, 10, 200, 11)}}},
        {"highlight not selected",
         [&](cairo_t* cr) { draw_highlight(cr, r, false); },
         {{60, 20, across(0xAF1E1E1E, 0x281E1E1E, 10, 200, 60)},
          {60, 49, across(0xAF1E1E1E, 0x281E1E1E, 10, 200, 60)}}},
    };
    for (const PictureCase& c : cases)
        check(c);
}

TEST(Panels, PanelScalesItsAlphasByOpacity) {
    for (float o : {1.0f, 0.5f}) {
        // The panel spans y = 10.5 to 50.5, so rows 9 and 51 are the nearest that stay untouched.
        const RectF r{10, 10.5f, 200, 40};
        auto gradient = [&](int px) {
            // The scaled alphas are cut to whole numbers, not rounded: at opacity 0.5 the left end
            // is 175 * 0.5 = 87.5, so 87, and the right end is 60.
            return across(0x222222 | Argb(int(175 * o)) << 24, 0x1E2022 | Argb(int(120 * o)) << 24, 10, 200,
                          px);
        };
        // The top line is 1 wide on y = 10.5, so it covers row 10 whole, of which the gradient fills half.
        const Premultiplied line = premultiply(0xC8C8C8 | Argb(int(70 * o)) << 24);
        check({"panel",
               [&](cairo_t* cr) { draw_panel(cr, r, o); },
               {{30, 30, gradient(30)},
                {150, 30, gradient(150)},
                {150, 10, over(line, over(gradient(150), none(), 0.5))},
                {150, 9, none()},
                {150, 51, none()}}});
    }
}

TEST(Panels, HeaderBarAtFullAndZeroOpacity) {
    const RectF r{0, 10, 200, 40};
    // The preset blend's colours sit at 0, 0.3, 0.65 and 1 of the width.
    auto bar = [](int px) {
        // Columns 59 and 129 probe just before the inner stops: 59.5 / 200 = 0.2975 and 129.5 /
        // 200 = 0.6475. A misplaced stop shows most clearly there.
        const double t = (px + 0.5) / 200;
        const std::pair<double, Argb> stops[] = {
            {0, 0xFF6A7884}, {0.3, 0xFF46535F}, {0.65, 0xFF2A3540}, {1, 0xFF131B23}};
        for (int i = 0; i < 3; ++i)
            if (t <= stops[i + 1].first)
                return premultiply(mix(stops[i].second, stops[i + 1].second,
                                       (t - stops[i].first) / (stops[i + 1].first - stops[i].first)));
        return premultiply(stops[3].second);
    };
    // The fade is spread over the full height of 40, but the sheen is painted only on an upper
    // part. At row 40 it would still have an alpha of about 17 (70 * 0.2375), yet the probes there
    // expect the bar alone.
    auto sheen = [](int row) { return premultiply(mix(0x46FFFFFF, 0x00FFFFFF, (row + 0.5 - 10) / 40)); };
    check({"header bar",
           [&](cairo_t* cr) { draw_header_bar(cr, r, 1); },
           {{59, 40, bar(59)},
            {129, 40, bar(129)},
            {20, 40, bar(20)},
            {190, 40, bar(190)},
            {100, 20, over(sheen(20), bar(100))},
            {100, 10, over(premultiply(0x6EDCE6F0), over(sheen(10), bar(100)))},
            {100, 49, over(premultiply(0xC8000000), bar(100))},
            {100, 9, none()}}});
    // Rows 10 and 49 are probed too, because the light and dark edge lines must fade out with the
    // bar.
    check({"header bar at opacity 0",
           [&](cairo_t* cr) { draw_header_bar(cr, r, 0); },
           {{100, 10, none()}, {100, 20, none()}, {100, 40, none()}, {100, 49, none()}}});
}

// Expects a red line from x = 20 up to, but not including, 200 and, below a gap, a light line that
// starts at 60. The probe pairs 199 and 200, and 59 and 60, fix those ends to the pixel.
TEST(Panels, TitleRule) {
    check({"title rule",
           [](cairo_t* cr) { draw_title_rule(cr, 20, 200, 10.5f, 60); },
           {{30, 11, premultiply(0xFFB3141C)},
            {199, 12, premultiply(0xFFB3141C)},
            {200, 12, none()},
            {19, 11, none()},
            {100, 16, premultiply(0xFFD8D8D8)},
            {59, 16, none()},
            {60, 16, premultiply(0xFFD8D8D8)},
            {100, 14, none()}}});
}

// The backdrop's expected colour at a pixel: fill, then a line (if any), then the vignette.
Premultiplied backdrop(double k, Premultiplied line, double line_cover, int px, int py, const RectF& r) {
    // Cut to a whole number like the drawing's alpha: k = 0.5 gives 127, and the line is then
    // faded by the same 127 / 255.
    const int c = std::min(255, int(255 * k));
    Premultiplied p = premultiply(0x05080B | Argb(c) << 24);
    // The colour is premultiplied, so fading it means scaling all four channels, not just alpha.
    line.a *= c / 255.0, line.r *= c / 255.0, line.g *= c / 255.0, line.b *= c / 255.0;
    p = over(line, p, line_cover);
    // The vignette is black, with an alpha that grows with the distance from the centre, measured
    // in an ellipse of 0.75 width by 0.85 height. At a corner the distance is sqrt(0.667² +
    // 0.588²), about 0.89, so it stays below 1 inside the rectangle and needs no clamp.
    const double dx = (px + 0.5 - (r.x + 0.5 * r.width)) / (0.75 * r.width);
    const double dy = (py + 0.5 - (r.y + 0.5 * r.height)) / (0.85 * r.height);
    const double edge = int(150 * k) / 255.0 * std::sqrt(dx * dx + dy * dy);
    return over({edge * 255, 0, 0, 0}, p);
}

TEST(Panels, GridBackdrop) {
    // The half unit puts the vertical line at x + 20 on 20.5, the centre of column 20, so it
    // covers that column whole.
    const RectF r{0.5f, 0, 100, 60};
    const Premultiplied bright = premultiply(0xFF2C5476), fine = premultiply(0xFF203D58);
    for (double k : {1.0, 0.5}) {
        check({"grid",
               [&](cairo_t* cr) { draw_grid_backdrop(cr, r, 40, float(k)); },
               {// Vertical lines at x + 20 (bright) and x + 60 (fine), none at x + 100.
                {20, 10, backdrop(k, bright, 1, 20, 10, r)},
                {60, 10, backdrop(k, fine, 1, 60, 10, r)},
                {40, 10, backdrop(k, {}, 0, 40, 10, r)},
                {80, 30, backdrop(k, {}, 0, 80, 30, r)},
                {99, 30, backdrop(k, {}, 0, 99, 30, r)},
                {101, 30, none()},
                {102, 10, none()},
                // The horizontal line at y + 20 is bright and 1.4 wide, so it covers 0.7 of row 20.
                {45, 20, backdrop(k, bright, 0.7, 45, 20, r)},
                {3, 2, backdrop(k, {}, 0, 3, 2, r)}}},
              3.5);
    }
}

TEST(Panels, GridBackdropWithoutSpacingKeepsTheBackdrop) {
    const RectF r{0.5f, 0, 100, 60};
    // Spacings that cannot be stepped through: 0 would never reach the far edge, and 1e-6 would
    // take a hundred million lines over a width of 100. The fill and the vignette must still be
    // drawn.
    for (float s : {0.0f, -40.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), 1e-6f}) {
        check({"grid without lines",
               [&](cairo_t* cr) { draw_grid_backdrop(cr, r, s, 1); },
               {{20, 10, backdrop(1, {}, 0, 20, 10, r)}, {60, 10, backdrop(1, {}, 0, 60, 10, r)}}},
              3.5);
    }
}

TEST(Panels, KeyCaps) {
    // With the cap at 10.5, an edge line one unit wide fills whole pixels: column 10 on the left
    // and column 10 + 60 = 70 on the right.
    const Premultiplied brush = premultiply(0xEB12161A), edge = premultiply(0xFF40C0FF);
    check({"rounded key cap",
           [&](cairo_t* cr) {
               draw_key_cap(cr, {10.5f, 10.5f, 60, 30}, "", false, 0xFF40C0FF);
           },
           {{40, 25, brush},
            {10, 25, edge},
            {40, 10, edge},
            {70, 25, edge},
            {10, 10, none()},
            {70, 40, none()},
            {13, 13, brush}}});
    // Pixel (13, 13) tells the shapes apart. It is inside the rounded cap above, but here it lies
    // about 24 from the centre at 30.5, beyond the radius of 20.
    check({"round key cap",
           [&](cairo_t* cr) {
               draw_key_cap(cr, {10.5f, 10.5f, 40, 40}, "", true, 0xFF40C0FF);
           },
           {{30, 30, brush}, {10, 30, edge}, {30, 10, edge}, {50, 30, edge}, {13, 13, none()}}});
}

// The columns of ink of a label drawn alone as the key cap draws it.
InkBox label_ink(const std::string& label, float height) {
    // The text box is 400 wide instead of the cap's width, so the label shows its full extent.
    Canvas canvas(400, 80);
    draw_outlined_text(canvas.cr(), label, {0, 0, 400, height}, condensed_family(), style_bold,
                       0.56f * height, 0xFFFFFFFF, align_near, 0, 0);
    return canvas.ink();
}

TEST(Panels, KeyCapLabelIsCentredUnoutlinedAndMayPassTheCapByFour) {
    const RectF cap{60, 20, 40, 30};
    // A label a little wider than the cap, whatever the condensed family is.
    std::string label = "M";
    // Adds letters until the ink is more than one pixel wider than the cap. Together with the
    // assertion below, this leaves a label 42 to 47 wide for a cap of 40: too wide for the cap,
    // but within 4 more on each side.
    for (; label.size() < 12; label += 'M') {
        const InkBox alone = label_ink(label, cap.height);
        if (alone.right - alone.left + 1 > cap.width + 1)
            break;
    }
    const InkBox alone = label_ink(label, cap.height);
    ASSERT_LE(alone.right - alone.left + 1, cap.width + 7)
        << "no label of M's fits between cap and label box";

    Canvas canvas(200, 80);
    // On white, a black outline would show wherever the label leaves the cap. The edge colour
    // passed below is white too, so it adds no other dark pixels.
    canvas.clear(0xFFFFFFFF);
    draw_key_cap(canvas.cr(), cap, label, false, 0xFFFFFFFF);
    // The label is the only ink of its colour; an outline would leave black pixels.
    InkBox ink{canvas.width(), canvas.height(), -1, -1};
    bool black = false;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const Premultiplied p = canvas.pixel(x, y);
            // The cap's own fill over white comes to about (37, 40, 44), well above the limit of
            // 12, so it does not count as black.
            black |= p.r < 12 && p.g < 12 && p.b < 12;
            // Accepts only pixels that the label covers almost fully. Smoothed edge pixels are
            // mixtures and drop out, which is why the width below is compared with a tolerance of
            // 2.
            if (std::abs(p.r - 0xD2) < 3 && std::abs(p.g - 0xD4) < 3 && std::abs(p.b - 0xD6) < 3) {
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
            }
        }
    EXPECT_FALSE(black) << "the label has no outline";
    ASSERT_FALSE(ink.right < ink.left);
    EXPECT_NEAR(ink.centre_x(), cap.x + cap.width / 2, 1.5);
    EXPECT_NEAR(ink.right - ink.left, alone.right - alone.left, 2) << "the label is not cut";
    // The ink must pass the cap on both sides, which shows that the label is not limited to the
    // cap's columns 60 to 99.
    EXPECT_LT(ink.left, cap.x);
    EXPECT_GT(ink.right, cap.x + cap.width - 1);
}

TEST(Panels, StatusMarks) {
    const int x = 20, y = 10, s = 100;
    // Turns fractions of the mark into a canvas pixel: (0.5, 0.12) becomes (70, 22).
    auto at = [&](double fx, double fy) { return std::pair{int(x + fx * s), int(y + fy * s)}; };
    struct MarkCase {
        bool ok;
        Argb disc, line;
    };
    // The disc has the line's colour at alpha 0x33, one fifth. The first two places below each lie
    // on one mark and off the other, so drawing the wrong mark fails at both.
    for (MarkCase m : {MarkCase{true, 0x337BC86C, 0xFF7BC86C}, MarkCase{false, 0x33E0453A, 0xFFE0453A}}) {
        const auto [tx, ty] = at(0.3, 0.58);  // on the tick, off the cross
        const auto [cx, cy] = at(0.35, 0.35); // on the cross, off the tick
        const auto [dx, dy] = at(0.5, 0.12);  // only the disc
        const auto [ox, oy] = at(0.1, 0.1);   // outside the disc
        const Premultiplied disc = premultiply(m.disc), line = over(premultiply(m.line), disc);
        check(
            {m.ok ? "tick" : "cross",
             [&](cairo_t* cr) { draw_status_mark(cr, x, y, s, m.ok); },
             {{tx, ty, m.ok ? line : disc}, {cx, cy, m.ok ? disc : line}, {dx, dy, disc}, {ox, oy, none()}}});
    }
}

TEST(Panels, ProgressBarFillIsClampedToTheTrack) {
    const RectF r{10, 10, 204, 20};
    const Premultiplied track = premultiply(0xDC0C0E10);
    // The gradient runs over the bar's full height of 20, although the fill itself does not reach
    // up to row 11.
    auto fill = [](int row) { return premultiply(mix(0xFFFF9A2A, 0xFFB05A00, (row + 0.5 - 10) / 20)); };
    struct BarCase {
        double fraction;
        int filled; // columns from x + 2
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // The fill has 204 - 2 * 2 = 200 units, so 0.25 gives 50 columns, while 0.0025 is just half a
    // unit and shows nothing. Finite values are clamped to 0..1, but infinity counts as empty, not
    // full.
    const BarCase cases[] = {{-0.5, 0},   {0, 0},      {0.5, 100}, {0.25, 50}, {1, 200}, {2, 200},
                             {0.0025, 0}, {0.0024, 0}, {nan, 0},   {inf, 0},   {-inf, 0}};
    for (const BarCase& b : cases) {
        SCOPED_TRACE(b.fraction);
        // Column 100 is filled once 12 + filled - 1 reaches 100, that is from 89 columns on.
        std::vector<Probe> probes = {
            {11, 20, track}, {212, 20, track}, {100, 13, b.filled >= 89 ? fill(13) : track}};
        if (b.filled > 0) {
            probes.push_back({12, 20, fill(20)});
            probes.push_back({12 + b.filled - 1, 27, fill(27)});
        }
        // The first column after the fill. With the last filled column above it fixes the width to
        // the pixel: for 0.25, column 61 is fill and column 62 is track.
        probes.push_back({12 + b.filled, 20, track});
        probes.push_back({100, 11, track});
        // The border is 1 wide on the rectangle's edge: half of row 9 is the border alone.
        probes.push_back({100, 9, over(premultiply(0xA078828C), none(), 0.5)});
        check({"progress bar", [&](cairo_t* cr) { draw_progress_bar(cr, r, b.fraction); }, probes});
    }
    // A bar too narrow for half a unit of fill shows only its track.
    check({"narrow bar",
           [](cairo_t* cr) {
               // Leaves 4.4 - 2 * 2 = 0.4 units for the fill, even at fraction 1.
               draw_progress_bar(cr, {10, 10, 4.4f, 20}, 1);
           },
           {{12, 20, track}}});
}

} // namespace
