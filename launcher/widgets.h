// The widgets the launcher's pages are built from. A widget that can be chosen registers its focus
// item before it draws and is drawn focused when its id is the focused one. Positions and sizes are
// design units; several widgets advance the caller's layout cursor.
#pragma once

#include "frontkit/drawing.h"

#include <cairo.h>

#include <string_view>

namespace qor {

inline constexpr Argb text_colour = 0xFFC9CBCD;
inline constexpr Argb light_colour = 0xFFD2D4D6;
inline constexpr Argb dim_colour = 0xFF5D6670;
inline constexpr Argb grey_colour = 0xFF8F959B;

// Marks of the status and detail rows.
inline constexpr int mark_none = -1;
inline constexpr int mark_cross = 0;
inline constexpr int mark_tick = 1;

// The colour as the source, its alpha scaled by alpha_factor.
void set_colour(cairo_t* cr, Argb colour, double alpha_factor = 1.0);

// Registers a choosable item; true when it is the focused one.
bool register_focus_item(int id, const RectF& rect, int row, int column, bool choice);

void draw_button(cairo_t* cr, int id, const RectF& rect, std::string_view text, int row, int column,
                 float size, bool enabled, int alignment);
void draw_layout_choice(cairo_t* cr, int id, float x, float width, std::string_view label,
                        std::string_view value, int column);
void draw_section_caption(cairo_t* cr, std::string_view text, float x, float y, float width);
void draw_status_row(cairo_t* cr, float& y, std::string_view text, int mark);
void draw_detail_row(cairo_t* cr, float& y, std::string_view label, std::string_view value, int mark);
void draw_tick_row(cairo_t* cr, float x, float& y, std::string_view text);
void draw_step_title(cairo_t* cr, float x, float y, float right, std::string_view title,
                     std::string_view paragraph);
void draw_about_section(cairo_t* cr, float& y, float width, std::string_view caption,
                        std::string_view paragraph, float height);
void draw_hint(cairo_t* cr, float& x, float y, std::string_view key, std::string_view label, Argb outline);

// A hint's key cap is round with a controller connected and a key text of at most two characters.
bool hint_cap_is_round(std::string_view key, bool pad_connected);

} // namespace qor
