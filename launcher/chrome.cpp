#include "launcher/chrome.h"

#include "frontkit/panels.h"
#include "launcher/state.h"

#include <algorithm>
#include <cstdio>

namespace qor {

namespace {

// The backdrop at the client size, drawn once per size and kept.
cairo_surface_t* cached_backdrop(LauncherState& s) {
    const int width = std::max(1, s.client_width);
    const int height = std::max(1, s.client_height);
    if (s.backdrop && cairo_image_surface_get_width(s.backdrop.get()) == width &&
        cairo_image_surface_get_height(s.backdrop.get()) == height)
        return s.backdrop.get();
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* cr = cairo_create(surface.get());
    cairo_scale(cr, s.scale, s.scale);
    draw_grid_backdrop(cr, {0, 0, 1280, 720}, 40, 1);
    draw_header_bar(cr, {0, 62, 1280, 46}, 1);
    draw_title_rule(cr, 0, 1280, 114, 250);
    draw_header_bar(cr, {250, 642, 1030, 30}, 0.95f);
    cairo_destroy(cr);
    s.backdrop = std::move(surface);
    return s.backdrop.get();
}

} // namespace

void paint_all(cairo_t* cr) {
    LauncherState& s = launcher_state();
    if (!(s.scale > 0))
        return;
    cairo_save(cr);
    cairo_set_source_surface(cr, cached_backdrop(s), 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_scale(cr, s.scale, s.scale);
}

std::vector<std::uint32_t> make_window_icon(int) {
    return {};
}

int render_screens(const std::optional<std::filesystem::path>&) {
    std::fputs("the test screens are not available in this build yet\n", stderr);
    return 1;
}

} // namespace qor
