// Backgrounds, bars and small marks of the drawing kit, from which the launcher's pages and the in-game
// settings overlay are built. Opacities and strengths are factors 0..1 that scale the designed alphas.
#pragma once

#include "frontkit/drawing.h"

#include <cairo.h>

#include <string_view>

namespace qor {

// A row or cell background: a fading horizontal gradient, a shadow line under it, an accent bar on the
// left when selected.
void draw_row_panel(cairo_t* cr, const RectF& rect, bool selected);
// A button or focus background, with a 2-unit accent underline when selected.
void draw_highlight(cairo_t* cr, const RectF& rect, bool selected);
// A content panel: a dark horizontal gradient and a light top line.
void draw_panel(cairo_t* cr, const RectF& rect, float opacity);
// The glossy header bar.
void draw_header_bar(cairo_t* cr, const RectF& rect, float opacity);
// A red rule from left to right at y and a thin grey line from grey_left to right below it.
void draw_title_rule(cairo_t* cr, float left, float right, float y, float grey_left);
// The dark page backdrop with grid lines every spacing units (every fourth brighter) and a vignette.
void draw_grid_backdrop(cairo_t* cr, const RectF& rect, float spacing, float strength);
// A key or button cap (a circle when round, else a rounded box) with its label centred on it.
void draw_key_cap(cairo_t* cr, const RectF& rect, std::string_view label, bool round, Argb outline);
// A green tick (ok) or a red cross in a faint disc of the given size.
void draw_status_mark(cairo_t* cr, float x, float y, float size, bool ok);
// A progress bar filled by the fraction, clamped to 0..1.
void draw_progress_bar(cairo_t* cr, const RectF& rect, double fraction);

} // namespace qor
