// The screenshots gallery: its list, the thumbnails a loader thread makes, the page, the viewer, and
// the re-reading of the folder lists the pages show.
#pragma once

#include "frontkit/drawing.h"
#include "launcher/pictures.h"

#include <cairo.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qor {

struct InstallPaths;
struct LauncherState;

inline constexpr int thumbnail_width = 448, thumbnail_height = 252;
inline constexpr int newest_width = 1920, newest_height = 1080;

// The pictures in the screenshots folder beside the runtime: regular files whose extension, lower-cased,
// is .png, .bmp or .jpg, newest first (equal times by name). A missing folder is an empty list.
std::vector<std::filesystem::path> list_screenshots(const InstallPaths& paths);
// The caption of a shot: its file name without extension and without the runtime's "Vantrelle 2 ".
std::string screenshot_caption(const std::filesystem::path& shot);

// "Row 1-3 of 4" for the grid's first visible row and the number of shots; empty with three rows or fewer.
std::string row_counter_text(int scroll, std::size_t shots);

// Re-reads the card, the backups and the screenshots, then queues the missing thumbnails.
void refresh_lists();
// Starts a loader for the shots without a thumbnail (and for the newest shot when the Play page's
// picture was not made from it), after joining the last one; a shot that was read but did not decode is
// not tried again. Without shots the Play page has no picture.
void queue_thumbnails();

// What a loader thread works on.
struct ThumbnailWork {
    LauncherState* state = nullptr;
    std::vector<std::filesystem::path> paths;
    std::filesystem::path newest; // empty when there is no shot
    std::function<void()> post;   // after each picture: the window repaints
};
// The loader's body: decodes each path, noting pictures it cannot decode, and stores a thumbnail (and
// for the newest the Play page's picture) under thumbnail_lock.
void load_thumbnails(ThumbnailWork work);
// Joins the running loader (the test modes draw once it is done).
void wait_for_thumbnails();
// At exit: ends and joins the loader, frees every picture.
void stop_thumbnails();

// A new width x height picture covered by the source, centred and cut (Cairo's best filter).
Surface make_cropped_copy(cairo_surface_t* picture, int width, int height);
// Draws the picture scaled to cover the rectangle, centred and cut to it.
void draw_image_cropped(cairo_t* cr, cairo_surface_t* picture, const RectF& rect,
                        cairo_filter_t filter = CAIRO_FILTER_GOOD);

// Page 4 and the viewer over it.
void draw_screenshots_page(cairo_t* cr);
void draw_viewer(cairo_t* cr);

namespace testing {
// Replaces what the loader calls after each picture (the window's redraw event); empty restores it.
void use_thumbnail_poster(std::function<void()> post);
} // namespace testing

} // namespace qor
