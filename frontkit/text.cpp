/*
 * Lays out translated text with Pango and paints it with cairo. The drawing functions and
 * measure_text share make_layout, so a measured width holds for text drawn in the same family,
 * size and style. Plain text is shown directly inside a clip; outlined text, labels and headings
 * become a path that is leant, stroked and then filled. Unusable input draws nothing, or measures
 * as 0, and is turned away before a layout is made or an alignment indexes a table.
 */
#include "frontkit/text.h"

#include "frontkit/draw_support.h"
#include "frontkit/localisation.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace qor {

using namespace detail;

namespace {

// Pango holds sizes and widths as ints of 1/1024 units; nothing larger can be laid out.
constexpr double largest_extent = 2.0e6;

// Indexed by the align_ constants, so the order must match theirs; valid_alignment guards the
// index.
constexpr PangoAlignment pango_alignments[] = {PANGO_ALIGN_LEFT, PANGO_ALIGN_CENTER, PANGO_ALIGN_RIGHT};
constexpr Argb label_colour = 0xFFC9CBCD;

bool valid_alignment(int alignment) {
    return alignment >= align_near && alignment <= align_far;
}
bool valid_size(float size) {
    return positive(size) && size <= largest_extent;
}
// 2.0e6 * 1024 is 2048000000, just under the int limit of 2147483647, so the cap keeps the cast
// defined. The fraction is cut, not rounded.
int pango_units_of(double v) {
    return static_cast<int>(std::min(v, largest_extent) * PANGO_SCALE);
}

struct LayoutRelease {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutRelease>;

// A layout of the translated text with unhinted metrics and unrounded glyph positions, so that widths
// scale linearly with the size and do not depend on the device or the position.
Layout make_layout(cairo_t* cr, std::string_view english, const FontFamily& family, int style, double size) {
    PangoContext* context = pango_cairo_create_context(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // Pango rounds glyph positions to whole units by default, which would break the linear
    // scaling.
    pango_context_set_round_glyph_positions(context, FALSE);
    Layout layout(pango_layout_new(context));
    g_object_unref(context);

    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.family.c_str());
    // Bold lifts the weight to at least 700: 400 becomes 700, while a family already at 800 stays
    // there.
    const int weight = (style & style_bold) ? std::max(family.weight, 700) : family.weight;
    pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    pango_font_description_set_stretch(font,
                                       family.condensed ? PANGO_STRETCH_CONDENSED : PANGO_STRETCH_NORMAL);
    // An absolute size is in device units, not points, so the font resolution does not change it.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);

    std::string text = translate(english);
    // Pango takes the length as an int. Cutting bytes here can split a character, so the UTF-8
    // check has to come after it.
    text.resize(std::min<std::size_t>(text.size(), INT_MAX));
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        text = valid;
        g_free(valid);
    }
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    return layout;
}

double logical_height(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<double>(logical.height) / PANGO_SCALE;
}

// One line within the width, cut with an ellipsis; returns the top that centres it in the box.
double fit_one_line(PangoLayout* layout, double y, double width, double height, int alignment) {
    pango_layout_set_width(layout, pango_units_of(width));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, pango_alignments[alignment]);
    return y + (height - logical_height(layout)) / 2;
}

// Adds the laid-out text at (x, top) to a new path, each point moved sideways by -shear x (its y - middle).
void add_leant_text_path(cairo_t* cr, PangoLayout* layout, double x, double top, double shear,
                         double middle) {
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_matrix_t lean;
    // This maps x to x - shear * (y - middle): with shear 0.3 and middle 60, a point at y 40 moves
    // 6 to the right and one at y 80 moves 6 to the left.
    cairo_matrix_init(&lean, 1, 0, -shear, 1, middle * shear, 0);
    cairo_transform(cr, &lean);
    cairo_move_to(cr, x, top);
    pango_cairo_layout_path(cr, layout);
    // cairo stores the path in device space, so it keeps its lean, while the pen and the gradient
    // that follow use the upright axes.
    cairo_restore(cr);
}

// Strokes the path with a round-joined pen when the width is above 0, then fills it (over the inner
// half of the outline) with the pattern, which it releases.
void outline_and_fill(cairo_t* cr, Argb pen, double width, cairo_pattern_t* fill) {
    // Glyph contours may overlap; the winding rule keeps the overlap filled where even-odd would
    // leave holes.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    if (width > 0) {
        set_colour(cr, pen);
        cairo_set_line_width(cr, width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke_preserve(cr);
    }
    cairo_set_source(cr, fill);
    // The context took its own reference in cairo_set_source, so the pattern lives on for the
    // fill.
    cairo_pattern_destroy(fill);
    cairo_fill(cr);
}

} // namespace

void draw_outlined_text(cairo_t* cr, std::string_view text, const RectF& rect, const FontFamily& family,
                        int style, float em_size, Argb colour, int alignment, float shear,
                        float outline_width) {
    if (!usable(cr) || text.empty() || !drawable(rect) || !valid_size(em_size) ||
        !valid_alignment(alignment) || !std::isfinite(shear))
        return;
    // Not 0 or more (negative, or not a number) means the default; an infinite width draws no outline.
    double outline = outline_width >= 0 ? outline_width : 0.13 * em_size;
    if (!std::isfinite(outline))
        outline = 0;
    SavedState saved(cr);
    Layout layout = make_layout(cr, text, family, style, em_size);
    const double top = fit_one_line(layout.get(), rect.y, rect.width, rect.height, alignment);
    add_leant_text_path(cr, layout.get(), rect.x, top, shear, rect.y + rect.height / 2.0);
    // The pen is black with the alpha of the colour, so outline and fill are equally opaque.
    outline_and_fill(cr, colour & 0xFF000000, outline, solid_pattern(colour));
}

void draw_label(cairo_t* cr, std::string_view text, const RectF& rect, float em_size, bool selected,
                int alignment) {
    draw_outlined_text(cr, text, rect, condensed_family(), style_bold, em_size,
                       selected ? accent_colour : label_colour, alignment, 0, -1);
}

void draw_text(cairo_t* cr, std::string_view text, const RectF& rect, float pixel_size, Argb colour,
               int alignment, bool wrap, int style) {
    if (!usable(cr) || text.empty() || !drawable(rect) || !valid_size(pixel_size) ||
        !valid_alignment(alignment))
        return;
    SavedState saved(cr);
    Layout layout = make_layout(cr, text, choose_fonts().body, style, pixel_size);
    double top = rect.y;
    if (wrap) {
        // Wrapped text keeps its top at rect.y and has no height limit; lines past the bottom are
        // cut by the clip. A word wider than the box breaks between characters.
        pango_layout_set_width(layout.get(), pango_units_of(rect.width));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout.get(), pango_alignments[alignment]);
    } else {
        top = fit_one_line(layout.get(), rect.y, rect.width, rect.height, alignment);
    }
    // Drops a path left by the caller, which would otherwise become part of the clip.
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    set_colour(cr, colour);
    cairo_move_to(cr, rect.x, top);
    pango_cairo_show_layout(cr, layout.get());
}

// No width is set, so the text is neither wrapped nor cut. It uses the body family and so matches
// draw_text, not draw_label, which uses the condensed one.
float measure_text(cairo_t* cr, std::string_view text, float pixel_size, int style) {
    if (!usable(cr) || text.empty() || !valid_size(pixel_size))
        return 0;
    Layout layout = make_layout(cr, text, choose_fonts().body, style, pixel_size);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return static_cast<float>(static_cast<double>(logical.width) / PANGO_SCALE);
}

void draw_heading(cairo_t* cr, std::string_view text, float x, float y, float em_size) {
    if (!usable(cr) || text.empty() || !all_finite(x, y) || !valid_size(em_size))
        return;
    const double size = em_size;
    SavedState saved(cr);
    Layout layout = make_layout(cr, text, choose_fonts().display, style_regular, size);
    // There is no box from the caller: the line may be 1200 wide and is centred in 1.25 sizes of
    // height. The lean turns about y + 0.62 sizes, close to that middle; for size 80 at y 10 this
    // is 59.6.
    const double top = fit_one_line(layout.get(), y, 1200, 1.25 * size, align_near);
    add_leant_text_path(cr, layout.get(), x, top, 0.3, y + 0.62 * size);
    outline_and_fill(
        cr, 0xFF000000, 0.12 * size,
        linear_gradient(0, y + 0.15 * size, 0, y + 1.1 * size, {{0, 0xFFD2D4D6}, {1, 0xFF9EA2A6}}));
}

} // namespace qor
