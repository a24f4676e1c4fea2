// A frame of the launcher at the screenshot size, kept beside the test screens for review.
#pragma once

#include "launcher/chrome.h"
#include "launcher/state.h"

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::testing {

inline void use_screenshot_size() {
    LauncherState& s = launcher_state();
    s.client_width = 1920;
    s.client_height = 1080;
    s.scale = 1.5f;
}

// Paints one frame into build/screenshots/launcher/launcher-<name>.png; false when it could not be written.
inline bool paint_for_review(const std::string& name) {
    std::filesystem::create_directories(QOR_SCREENSHOTS);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_t* cr = cairo_create(surface);
    paint_all(cr);
    cairo_destroy(cr);
    const bool written =
        write_png(std::filesystem::path(QOR_SCREENSHOTS) / ("launcher-" + name + ".png"), surface);
    cairo_surface_destroy(surface);
    return written;
}

// The pixels of one frame at the screenshot size, for comparing two states.
inline std::vector<std::uint32_t> frame_pixels() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_t* cr = cairo_create(surface);
    paint_all(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    std::vector<std::uint32_t> pixels(data, data + 1920 * 1080);
    cairo_surface_destroy(surface);
    return pixels;
}

} // namespace qor::testing
