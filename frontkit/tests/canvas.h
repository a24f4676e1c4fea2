// A transparent ARGB image surface to draw on, and what the tests read back from it. Colours are compared
// premultiplied, as the surface holds them, so faint colours keep their precision.
#pragma once

#include "frontkit/drawing.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qor::testing {

// A colour as the surface stores it: each channel multiplied by alpha / 255.
struct Premultiplied {
    double a = 0, r = 0, g = 0, b = 0;
};

Premultiplied premultiply(Argb colour);
// src painted over dst with the given coverage.
Premultiplied over(Premultiplied src, Premultiplied dst, double coverage = 1);
// The straight (not premultiplied) colour between c0 and c1 at t.
Argb mix(Argb c0, Argb c1, double t);
std::string describe(Premultiplied p);

// The area of a surface that holds ink (alpha above a threshold); empty when there is none.
struct InkBox {
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive
    bool empty() const { return right < left; }
    double centre_x() const { return (left + right + 1) / 2.0; }
    double centre_y() const { return (top + bottom + 1) / 2.0; }
};

class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void clear(Argb colour = 0);
    Premultiplied pixel(int x, int y) const;
    std::uint32_t raw(int x, int y) const;
    // Ink within the columns x0..x1 and rows y0..y1 (inclusive), or the whole surface.
    InkBox ink(int min_alpha = 128) const;
    InkBox ink_in(int x0, int y0, int x1, int y1, int min_alpha = 128) const;
    bool blank() const { return ink(1).empty(); }

private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// Whether the pixel is within tolerance of the expected colour in every premultiplied channel.
::testing::AssertionResult near_colour(const Canvas& canvas, int x, int y, Premultiplied expected,
                                       double tolerance = 2.5);

} // namespace qor::testing
