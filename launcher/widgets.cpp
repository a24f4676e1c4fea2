/*
 * Draws the launcher's buttons, rows, titles and key hints with cairo, mostly at fixed
 * coordinates. Widgets that can take focus add themselves to the shared launcher state while they
 * are drawn, and the answer decides at once whether they are highlighted. The row functions take y
 * by reference and move it past what they drew, so the order of calls is the layout from top to
 * bottom; hints do the same with x from left to right.
 */
#include "launcher/widgets.h"

#include "frontkit/fonts.h"
#include "frontkit/localisation.h"
#include "frontkit/panels.h"
#include "frontkit/text.h"
#include "launcher/state.h"

#include <algorithm>
#include <string>

namespace qor {

namespace {

constexpr float no_shear = 0;
constexpr float no_outline = 0;

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so the three bytes of "‹"
// count as one.
std::size_t characters(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

void draw_button(cairo_t* cr, int id, const RectF& rect, std::string_view text, int row, int column,
                 float size, bool enabled, int alignment) {
    // The short circuit keeps a disabled button out of the focus list, so it is drawn dim and
    // never focused, even if its id is the focused one.
    const bool focused = enabled && register_focus_item(id, rect, row, column, false);
    draw_highlight(cr, rect, focused);
    const RectF box{rect.x + 16, rect.y, rect.width - 32, rect.height};
    if (enabled)
        draw_label(cr, text, box, size, focused, alignment);
    else
        draw_outlined_text(cr, text, box, condensed_family(), style_bold, size, dim_colour, alignment,
                           no_shear, no_outline);
}

void draw_layout_choice(cairo_t* cr, int id, float x, float width, std::string_view label,
                        std::string_view value, int column) {
    const RectF rect{x, 150, width, 34};
    const bool focused = register_focus_item(id, rect, 0, column, true);
    draw_highlight(cr, rect, focused);
    draw_label(cr, label, {x + 14, 150, 160, 34}, 20, focused, align_near);
    // The bare value goes to translate before the arrows are joined on.
    const std::string shown = focused ? "‹  " + translate(value) + "  ›" : std::string(value);
    // The box ends 14 short of the right edge, like the label's inset on the left: with width 300
    // it runs from x + 170 to x + 286.
    draw_label(cr, shown, {x + 170, 150, width - 184, 34}, 20, focused, align_far);
}

void draw_section_caption(cairo_t* cr, std::string_view text, float x, float y, float width) {
    draw_outlined_text(cr, text, {x, y, width, 24}, condensed_family(), style_bold, 17, accent_colour,
                       align_near, no_shear, 2);
}

void draw_status_row(cairo_t* cr, float& y, std::string_view text, int mark) {
    draw_row_panel(cr, {304, y, 360, 34}, false);
    if (mark != mark_none)
        draw_status_mark(cr, 314, y + 8, 18, mark == mark_tick);
    // A mark covers 314 to 332, so the text moves from 318 to 342 to clear it.
    draw_text(cr, text, {mark == mark_none ? 318.0f : 342.0f, y, 316, 34}, 16, text_colour, align_near, false,
              style_regular);
    y += 36;
}

void draw_detail_row(cairo_t* cr, float& y, std::string_view label, std::string_view value, int mark) {
    draw_row_panel(cr, {304, y, 924, 40}, false);
    draw_label(cr, label, {318, y, 200, 40}, 19, false, align_near);
    if (mark != mark_none)
        draw_status_mark(cr, 518, y + 10, 20, mark == mark_tick);
    draw_text(cr, value, {mark == mark_none ? 518.0f : 548.0f, y, 664, 40}, 16, text_colour, align_near,
              false, style_regular);
    y += 43;
}

void draw_tick_row(cairo_t* cr, float x, float& y, std::string_view text) {
    draw_row_panel(cr, {x, y, 760, 36}, false);
    draw_status_mark(cr, x + 10, y + 8, 20, true);
    draw_text(cr, text, {x + 42, y, 700, 36}, 16, text_colour, align_near, false, style_regular);
    y += 38;
}

void draw_step_title(cairo_t* cr, float x, float y, float right, std::string_view title,
                     std::string_view paragraph) {
    draw_outlined_text(cr, title, {x, y, right - x, 50}, condensed_family(), style_bold, 40, text_colour,
                       align_near, 0.12f, -1);
    draw_text(cr, paragraph, {x + 2, y + 56, right - x - 120, 60}, 16.5f, grey_colour, align_near, true,
              style_regular);
}

// The height is the caller's estimate and is not measured from the text. With 60, the paragraph
// takes y + 26 to y + 86 and the next section starts at y + 94.
void draw_about_section(cairo_t* cr, float& y, float width, std::string_view caption,
                        std::string_view paragraph, float height) {
    draw_outlined_text(cr, caption, {304, y, width, 24}, condensed_family(), style_bold, 17, accent_colour,
                       align_near, no_shear, 2);
    draw_text(cr, paragraph, {304, y + 26, width, height}, 15, text_colour, align_near, true, style_regular);
    y += height + 34;
}

void set_colour(cairo_t* cr, Argb c, double alpha_factor) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          (c >> 24) / 255.0 * alpha_factor);
}

// Appends without looking for an earlier entry, so an id drawn twice is listed twice.
bool register_focus_item(int id, const RectF& r, int row, int column, bool choice) {
    LauncherState& s = launcher_state();
    s.focus_items.push_back({id, r.x, r.y, r.width, r.height, row, column, choice});
    return id == s.focus_id;
}

// With a pad, "LB" is round and "Esc" is not.
bool hint_cap_is_round(std::string_view key, bool pad_connected) {
    return pad_connected && characters(key) <= 2;
}

void draw_hint(cairo_t* cr, float& x, float y, std::string_view key, std::string_view label, Argb outline) {
    const bool round = hint_cap_is_round(key, launcher_state().pad_connected);
    // A round cap is as wide as it is high; others grow with the text, from at least 30.
    const float cap_width = round ? 26 : std::max(measure_text(cr, key, 12, style_bold) + 18, 30.0f);
    draw_key_cap(cr, {x, y, cap_width, 26}, key, round, outline);
    x += cap_width + 8;
    const float label_width = measure_text(cr, label, 15, style_regular);
    draw_text(cr, label, {x, y, label_width + 20, 26}, 15, text_colour, align_near, false, style_regular);
    x += label_width + 24;
}

} // namespace qor
