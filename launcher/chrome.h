// Page chrome: the frame painter, the window icon and the off-screen test screens.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qor {

// One frame of the launcher at the client size. Chrome seam: until the chrome issue lands it draws the
// cached backdrop only.
void paint_all(cairo_t* cr);

// The window icon of size x size pixels (0xAARRGGBB, rows top to bottom); empty: none yet.
std::vector<std::uint32_t> make_window_icon(int size);

// The twelve test screens, drawn off-screen and saved into the folder when one is given; the exit code
// of the test modes.
int render_screens(const std::optional<std::filesystem::path>& folder);

} // namespace qor
