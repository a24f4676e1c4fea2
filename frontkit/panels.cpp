#include "frontkit/panels.h"

#include "frontkit/draw_support.h"
#include "frontkit/fonts.h"
#include "frontkit/text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qor {

using namespace detail;

namespace {

// More grid lines than this in one direction would stall the drawing thread; such a spacing draws none.
constexpr double most_grid_lines = 100000;

void fill_ellipse(cairo_t* cr, double x, double y, double w, double h, Argb colour) {
    set_colour(cr, colour);
    add_ellipse(cr, x, y, w, h);
    cairo_fill(cr);
}

// Lines across the rectangle at start + spacing / 2, stepping by spacing while below start + extent; every
// fourth (from the first) with the bright pen.
template <typename DrawAt> void grid_lines(double start, double extent, double spacing, DrawAt draw_at) {
    if ((extent - spacing / 2) / spacing > most_grid_lines)
        return;
    for (int i = 0;; ++i) {
        const double at = start + spacing / 2 + i * spacing;
        if (!(at < start + extent))
            break;
        draw_at(at, i % 4 == 0);
    }
}

// The vignette: black whose alpha grows from 0 at the centre of an ellipse that holds the whole rectangle
// (radii 0.75 w and 0.85 h) to edge_alpha on it, so the picture darkens from the centre outwards. Pixman's
// radial gradients cost some 13 ns a pixel, too slow for a whole page every frame, so the alphas are
// computed into an image of at most 1024 x 1024 samples and stretched over the rectangle; neighbouring
// samples differ by less than one alpha level.
void fill_vignette(cairo_t* cr, double x, double y, double w, double h, int edge_alpha) {
    auto samples = [](double extent) {
        return static_cast<int>(
            std::ceil(std::clamp(std::max(extent / 4, std::min(extent, 256.0)), 1.0, 1024.0)));
    };
    const int n = samples(w), m = samples(h);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, m);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        unsigned char* rows = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int j = 0; j < m; ++j) {
            const double v = ((j + 0.5) / m - 0.5) / 0.85;
            auto* row = reinterpret_cast<std::uint32_t*>(rows + static_cast<std::ptrdiff_t>(j) * stride);
            for (int i = 0; i < n; ++i) {
                const double u = ((i + 0.5) / n - 0.5) / 0.75;
                row[i] = static_cast<std::uint32_t>(std::lround(edge_alpha * std::min(1.0, std::hypot(u, v))))
                         << 24;
            }
        }
        cairo_surface_mark_dirty(image);
        cairo_pattern_t* stretched = cairo_pattern_create_for_surface(image);
        cairo_matrix_t to_image;
        cairo_matrix_init_scale(&to_image, n / w, m / h);
        cairo_matrix_translate(&to_image, -x, -y);
        cairo_pattern_set_matrix(stretched, &to_image);
        cairo_pattern_set_filter(stretched, CAIRO_FILTER_FAST);
        cairo_pattern_set_extend(stretched, CAIRO_EXTEND_PAD);
        fill_rect(cr, x, y, w, h, stretched);
    }
    cairo_surface_destroy(image);
}

void add_rounded_box(cairo_t* cr, double x, double y, double w, double h) {
    constexpr double r = 4; // arcs in 8 x 8 boxes
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
    cairo_arc(cr, x + w - r, y + r, r, 1.5 * M_PI, 2 * M_PI);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, 0.5 * M_PI);
    cairo_arc(cr, x + r, y + h - r, r, 0.5 * M_PI, M_PI);
    cairo_close_path(cr);
}

} // namespace

void draw_row_panel(cairo_t* cr, const RectF& rect, bool selected) {
    if (!usable(cr) || !drawable(rect))
        return;
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    SavedState saved(cr);
    fill_rect(cr, x, y, w, h,
              linear_gradient(x, y, x + w, y, {{0, selected ? 0xDC464646 : 0xC8262626}, {1, 0x1E262626}}));
    draw_line(cr, x, y + h - 0.5, x + w, y + h - 0.5, 0x96000000, 1);
    if (selected)
        fill_rect(cr, x, y, 3, h, accent_colour);
}

void draw_highlight(cairo_t* cr, const RectF& rect, bool selected) {
    if (!usable(cr) || !drawable(rect))
        return;
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    SavedState saved(cr);
    fill_rect(cr, x, y, w, h,
              selected ? linear_gradient(x, y, x + w, y, {{0, 0xD7585858}, {1, 0x78464646}})
                       : linear_gradient(x, y, x + w, y, {{0, 0xAF1E1E1E}, {1, 0x281E1E1E}}));
    if (selected)
        fill_rect(cr, x, y + h - 2, w, 2, accent_colour);
}

void draw_panel(cairo_t* cr, const RectF& rect, float opacity) {
    if (!usable(cr) || !drawable(rect) || !positive(opacity))
        return;
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height, o = opacity;
    SavedState saved(cr);
    fill_rect(cr, x, y, w, h,
              linear_gradient(x, y, x + w, y,
                              {{0, with_alpha(0x222222, alpha_of(175 * o))},
                               {1, with_alpha(0x1E2022, alpha_of(120 * o))}}));
    draw_line(cr, x, y, x + w, y, with_alpha(0xC8C8C8, alpha_of(70 * o)), 1);
}

void draw_header_bar(cairo_t* cr, const RectF& rect, float opacity) {
    if (!usable(cr) || !drawable(rect) || !positive(opacity))
        return;
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height, o = opacity;
    const int a = alpha_of(255 * o);
    SavedState saved(cr);
    fill_rect(cr, x, y, w, h,
              linear_gradient(x, y, x + w, y,
                              {{0, with_alpha(0x6A7884, a)},
                               {0.3, with_alpha(0x46535F, a)},
                               {0.65, with_alpha(0x2A3540, a)},
                               {1, with_alpha(0x131B23, a)}}));
    // The sheen's gradient spans the whole height; only its top 45% is painted.
    fill_rect(
        cr, x, y, w, 0.45 * h,
        linear_gradient(0, y, 0, y + h, {{0, with_alpha(0xFFFFFF, alpha_of(70 * o))}, {1, 0x00FFFFFF}}));
    draw_line(cr, x, y + 0.5, x + w, y + 0.5, with_alpha(0xDCE6F0, alpha_of(110 * o)), 1);
    draw_line(cr, x, y + h - 0.5, x + w, y + h - 0.5, with_alpha(0x000000, alpha_of(200 * o)), 1);
}

void draw_title_rule(cairo_t* cr, float left, float right, float y, float grey_left) {
    if (!usable(cr) || !all_finite(left, right, y, grey_left))
        return;
    SavedState saved(cr);
    if (positive(double(right) - left))
        fill_rect(cr, left, y, double(right) - left, 2.5, 0xFFB3141C);
    if (positive(double(right) - grey_left))
        fill_rect(cr, grey_left, y + 5.5, double(right) - grey_left, 1.2, 0xFFD8D8D8);
}

void draw_grid_backdrop(cairo_t* cr, const RectF& rect, float spacing, float strength) {
    if (!usable(cr) || !drawable(rect) || !positive(strength))
        return;
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height, k = strength;
    const int c = alpha_of(255 * k);
    SavedState saved(cr);
    fill_rect(cr, x, y, w, h, with_alpha(0x05080B, c));

    // A spacing that is not above 0 draws no lines; the backdrop and its vignette stay.
    if (positive(spacing)) {
        auto stroke = [&](double x0, double y0, double x1, double y1, bool bright) {
            draw_line(cr, x0, y0, x1, y1, with_alpha(bright ? 0x2C5476 : 0x203D58, c), bright ? 1.4 : 1.2);
        };
        grid_lines(x, w, spacing, [&](double gx, bool bright) { stroke(gx, y, gx, y + h, bright); });
        grid_lines(y, h, spacing, [&](double gy, bool bright) { stroke(x, gy, x + w, gy, bright); });
    }

    fill_vignette(cr, x, y, w, h, alpha_of(150 * k));
}

void draw_key_cap(cairo_t* cr, const RectF& rect, std::string_view label, bool round, Argb outline) {
    if (!usable(cr) || !drawable(rect))
        return;
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    {
        SavedState saved(cr);
        cairo_new_path(cr);
        if (round)
            add_ellipse(cr, x, y, w, h);
        else
            add_rounded_box(cr, x, y, w, h);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        set_colour(cr, 0xEB12161A);
        cairo_fill_preserve(cr);
        set_colour(cr, outline);
        cairo_set_line_width(cr, 1.6);
        cairo_stroke(cr);
    }
    // The label box is 8 wider than the cap, so a label a little too long still fits.
    draw_outlined_text(cr, label, {rect.x - 4, rect.y, rect.width + 8, rect.height}, condensed_family(),
                       style_bold, 0.56f * rect.height, 0xFFD2D4D6, align_centre, 0, 0);
}

void draw_status_mark(cairo_t* cr, float x, float y, float size, bool ok) {
    if (!usable(cr) || !all_finite(x, y) || !positive(size))
        return;
    const double s = size;
    SavedState saved(cr);
    fill_ellipse(cr, x, y, s, s, ok ? 0x337BC86C : 0x33E0453A);
    set_colour(cr, ok ? 0xFF7BC86C : 0xFFE0453A);
    cairo_set_line_width(cr, 0.12 * s);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (ok) {
        cairo_move_to(cr, x + 0.25 * s, y + 0.53 * s);
        cairo_line_to(cr, x + 0.44 * s, y + 0.72 * s);
        cairo_line_to(cr, x + 0.77 * s, y + 0.3 * s);
    } else {
        cairo_move_to(cr, x + 0.3 * s, y + 0.3 * s);
        cairo_line_to(cr, x + 0.7 * s, y + 0.7 * s);
        cairo_move_to(cr, x + 0.7 * s, y + 0.3 * s);
        cairo_line_to(cr, x + 0.3 * s, y + 0.7 * s);
    }
    cairo_stroke(cr);
}

void draw_progress_bar(cairo_t* cr, const RectF& rect, double fraction) {
    if (!usable(cr) || !drawable(rect))
        return;
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    SavedState saved(cr);
    fill_rect(cr, x, y, w, h, 0xDC0C0E10);
    // A fraction that is not finite fills nothing; the track and its border stay.
    if (std::isfinite(fraction)) {
        const float filled = static_cast<float>(std::clamp(fraction, 0.0, 1.0) * (w - 4));
        if (filled > 0.5f && h > 4)
            fill_rect(cr, x + 2, y + 2, filled, h - 4,
                      linear_gradient(0, y, 0, y + h, {{0, 0xFFFF9A2A}, {1, 0xFFB05A00}}));
    }
    set_colour(cr, 0xA078828C);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x, y, w, h);
    cairo_stroke(cr);
}

} // namespace qor
