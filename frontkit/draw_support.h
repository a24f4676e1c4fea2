// Helpers of the drawing kit's primitives: input checks that keep bad numbers away from Cairo (its
// errors are sticky and would end all later drawing on the context), colours, gradients and fills.
#pragma once

#include "frontkit/drawing.h"

#include <cairo.h>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace qor::detail {

// A context that can still be drawn on: not null and not in an error state.
bool usable(cairo_t* cr);

template <typename... T> bool all_finite(T... values) {
    return (std::isfinite(static_cast<double>(values)) && ...);
}
inline bool positive(double v) {
    return std::isfinite(v) && v > 0;
}
// Finite position, width and height above 0.
bool drawable(const RectF& r);

// An alpha computed from an opacity: the product truncated to an integer, kept within 0..255.
int alpha_of(double product);
inline Argb with_alpha(Argb rgb, int alpha) {
    return (static_cast<Argb>(alpha & 0xFF) << 24) | (rgb & 0xFFFFFF);
}

void set_colour(cairo_t* cr, Argb colour);
cairo_pattern_t* solid_pattern(Argb colour);

// A linear gradient between two points that repeats beyond its ends, with colour stops at positions 0..1.
cairo_pattern_t* linear_gradient(double x0, double y0, double x1, double y1,
                                 std::initializer_list<std::pair<double, Argb>> stops);

// Saves the context's state and restores it when the primitive returns.
class SavedState {
public:
    explicit SavedState(cairo_t* cr) : cr_(cr) { cairo_save(cr_); }
    ~SavedState() { cairo_restore(cr_); }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    cairo_t* cr_;
};

void fill_rect(cairo_t* cr, double x, double y, double w, double h, Argb colour);
// Fills with the pattern and releases it.
void fill_rect(cairo_t* cr, double x, double y, double w, double h, cairo_pattern_t* pattern);
void draw_line(cairo_t* cr, double x0, double y0, double x1, double y1, Argb colour, double width);
void add_ellipse(cairo_t* cr, double x, double y, double w, double h);

} // namespace qor::detail
