/*
 * Draws through cairo on an in-memory surface and reads pixels back, beside the colour arithmetic
 * that predicts what those pixels should hold. Expected colours are built with premultiply, mix
 * and over, and near_colour holds them against what pixel returns. Premultiplied values are
 * doubles on a 0 to 255 scale, so predictions can be stacked without rounding at each layer.
 */
#include "frontkit/tests/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qor::testing {

namespace {

// Returns a double so that the callers' divisions by 255 are not integer divisions.
double channel(Argb c, int shift) {
    return (c >> shift) & 0xFF;
}

} // namespace

Premultiplied premultiply(Argb colour) {
    const double a = channel(colour, 24);
    return {a, channel(colour, 16) * a / 255, channel(colour, 8) * a / 255, channel(colour, 0) * a / 255};
}

Premultiplied over(Premultiplied src, Premultiplied dst, double coverage) {
    const double keep = 1 - src.a * coverage / 255;
    return {src.a * coverage + dst.a * keep, src.r * coverage + dst.r * keep, src.g * coverage + dst.g * keep,
            src.b * coverage + dst.b * keep};
}

// Needs t within 0..1: beyond it a channel could leave 0..255, and its bits would run into the
// neighbouring channels when shifted.
Argb mix(Argb c0, Argb c1, double t) {
    Argb out = 0;
    for (int shift : {0, 8, 16, 24}) {
        const double v = channel(c0, shift) + (channel(c1, shift) - channel(c0, shift)) * t;
        out |= static_cast<Argb>(std::lround(v)) << shift;
    }
    return out;
}

std::string describe(Premultiplied p) {
    char text[80];
    std::snprintf(text, sizeof text, "a=%.1f r=%.1f g=%.1f b=%.1f", p.a, p.r, p.g, p.b);
    return text;
}

// surface_ must stay declared before cr_ in the class: members are initialised in declaration
// order, and cr_ is created from surface_.
Canvas::Canvas(int width, int height)
    : width_(width), height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr_(cairo_create(surface_)) {}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void Canvas::clear(Argb colour) {
    cairo_save(cr_);
    // SOURCE replaces the pixels, alpha included. With cairo's default OVER, clearing to a
    // transparent colour would change nothing.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, channel(colour, 16) / 255, channel(colour, 8) / 255, channel(colour, 0) / 255,
                          channel(colour, 24) / 255);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

std::uint32_t Canvas::raw(int x, int y) const {
    // Cairo may still hold back drawing; the flush completes it before the memory is read
    // directly.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    // Rows are stride bytes apart, which may be more than width * 4. x and y must lie inside the
    // surface.
    return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
}

Premultiplied Canvas::pixel(int x, int y) const {
    const std::uint32_t p = raw(x, y);
    return {channel(p, 24), channel(p, 16), channel(p, 8), channel(p, 0)};
}

InkBox Canvas::ink(int min_alpha) const {
    return ink_in(0, 0, width_ - 1, height_ - 1, min_alpha);
}

InkBox Canvas::ink_in(int x0, int y0, int x1, int y1, int min_alpha) const {
    // Starts inside out, so the first ink pixel sets all four edges; right stays -1 if there is
    // none.
    InkBox box{width_, height_, -1, -1};
    for (int y = std::max(y0, 0); y <= std::min(y1, height_ - 1); ++y) {
        for (int x = std::max(x0, 0); x <= std::min(x1, width_ - 1); ++x) {
            if (static_cast<int>(raw(x, y) >> 24) < min_alpha)
                continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box.right < 0 ? InkBox{} : box;
}

::testing::AssertionResult near_colour(const Canvas& canvas, int x, int y, Premultiplied expected,
                                       double tolerance) {
    const Premultiplied got = canvas.pixel(x, y);
    const bool close = std::abs(got.a - expected.a) <= tolerance &&
                       std::abs(got.r - expected.r) <= tolerance &&
                       std::abs(got.g - expected.g) <= tolerance && std::abs(got.b - expected.b) <= tolerance;
    if (close)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << describe(got) << ", expected " << describe(expected);
}

} // namespace qor::testing
