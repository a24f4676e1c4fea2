// Page chrome: the frame painter, its pieces, the window icon, the About page and the off-screen test
// screens.
#pragma once

#include "frontkit/drawing.h"

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qor {

// One frame of the launcher at the client size: backdrop, heading, navigation column or wizard, page,
// title bar, tip line, hint bar and toast; then the focus repair.
void paint_all(cairo_t* cr);

// The chevron logo: count chevrons, each fading by `fade` of the colour's alpha after the last.
void draw_logo(cairo_t* cr, float x, float y, float size, Argb colour, int count, float fade);
void draw_about_page(cairo_t* cr);

// The toast's opacity at an age in seconds: 1 up to 3 s, falling linearly to 0 at 3.5 s; 0 after (or for
// a negative age).
double toast_fade(double age);
// The toast's box for a text of that width: 48 units wider, at most 940, its right edge at 1236.
RectF toast_box(float text_width);

// The window icon of size x size pixels (0xAARRGGBB, not premultiplied, rows top to bottom).
std::vector<std::uint32_t> make_window_icon(int size);
// The icon as a PNG file, written atomically; false when it could not be written.
bool write_icon_png(const std::filesystem::path& file, int size);
// A surface as a PNG file, written atomically; false when it could not be encoded or written.
bool write_png(const std::filesystem::path& file, cairo_surface_t* surface);

// The twelve test screens, drawn off-screen and saved into the folder (made first) when one is given;
// the exit code of the test modes: 1 when a screen registers no item or a file could not be written.
int render_screens(const std::optional<std::filesystem::path>& folder);

} // namespace qor
