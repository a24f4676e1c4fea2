// Text primitives of the drawing kit: plain, measured, outlined, labels and page headings. Every text is
// English UTF-8 and is translated here before it is laid out. Sizes are em sizes in the context's units.
#pragma once

#include "frontkit/drawing.h"
#include "frontkit/fonts.h"

#include <cairo.h>

#include <string_view>

namespace qor {

// The text as a filled path on one line in the rectangle (cut with an ellipsis when too long), leant by
// shear about the rectangle's middle line (positive leans right), with a black outline of the colour's
// alpha: a negative or not-a-number outline width means 0.13 x em size, 0 means no outline.
void draw_outlined_text(cairo_t* cr, std::string_view text, const RectF& rect, const FontFamily& family,
                        int style, float em_size, Argb colour, int alignment, float shear,
                        float outline_width);

// Outlined bold text in the condensed family, in the accent colour when selected.
void draw_label(cairo_t* cr, std::string_view text, const RectF& rect, float em_size, bool selected,
                int alignment);

// Plain text in the body family, clipped to the rectangle: without wrap on one line, centred vertically
// and cut with an ellipsis; with wrap in lines from the top.
void draw_text(cairo_t* cr, std::string_view text, const RectF& rect, float pixel_size, Argb colour,
               int alignment, bool wrap, int style);

// The width of the text on one line in the body family; 0 when it cannot be measured.
float measure_text(cairo_t* cr, std::string_view text, float pixel_size, int style);

// The large leant page heading in the display family, in a 1200-unit-wide box at (x, y).
void draw_heading(cairo_t* cr, std::string_view text, float x, float y, float em_size);

} // namespace qor
