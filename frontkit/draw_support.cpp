/*
 * Wraps the Cairo calls that the drawing primitives share. A primitive first tests its context and
 * numbers, then draws through helpers that check nothing themselves. The fill and line helpers
 * leave the source or line width changed, so callers hold a SavedState around them.
 */
#include "frontkit/draw_support.h"

#include <algorithm>

namespace qor::detail {

bool usable(cairo_t* cr) {
    return cr && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

bool drawable(const RectF& r) {
    return all_finite(r.x, r.y) && positive(r.width) && positive(r.height);
}

int alpha_of(double product) {
    // The negated test also sends NaN to 0. The cap comes before the cast because converting an
    // out-of-range double is undefined; 175 * 0.5 = 87.5 gives 87.
    if (!(product > 0))
        return 0;
    return static_cast<int>(std::min(product, 255.0));
}

namespace {

double channel(Argb colour, int shift) {
    return ((colour >> shift) & 0xFF) / 255.0;
}

} // namespace

void set_colour(cairo_t* cr, Argb colour) {
    cairo_set_source_rgba(cr, channel(colour, 16), channel(colour, 8), channel(colour, 0),
                          channel(colour, 24));
}

cairo_pattern_t* solid_pattern(Argb colour) {
    return cairo_pattern_create_rgba(channel(colour, 16), channel(colour, 8), channel(colour, 0),
                                     channel(colour, 24));
}

cairo_pattern_t* linear_gradient(double x0, double y0, double x1, double y1,
                                 std::initializer_list<std::pair<double, Argb>> stops) {
    cairo_pattern_t* pattern = cairo_pattern_create_linear(x0, y0, x1, y1);
    for (auto [at, c] : stops)
        cairo_pattern_add_color_stop_rgba(pattern, at, channel(c, 16), channel(c, 8), channel(c, 0),
                                          channel(c, 24));
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    return pattern;
}

void fill_rect(cairo_t* cr, double x, double y, double w, double h, Argb colour) {
    set_colour(cr, colour);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

void fill_rect(cairo_t* cr, double x, double y, double w, double h, cairo_pattern_t* pattern) {
    cairo_set_source(cr, pattern);
    // The context holds its own reference to the source, so the pattern outlives this release
    // until the fill is done.
    cairo_pattern_destroy(pattern);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

void draw_line(cairo_t* cr, double x0, double y0, double x1, double y1, Argb colour, double width) {
    set_colour(cr, colour);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

void add_ellipse(cairo_t* cr, double x, double y, double w, double h) {
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_translate(cr, x + w / 2, y + h / 2);
    // A zero w or h would make the matrix singular and put the context in error.
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    // Path points are transformed when added, so the ellipse stays, while a later stroke gets an
    // evenly wide pen.
    cairo_set_matrix(cr, &saved);
}

} // namespace qor::detail
