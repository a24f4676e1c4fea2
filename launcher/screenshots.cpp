#include "launcher/screenshots.h"

#include <algorithm>

namespace qor {

void refresh_lists() {}

void stop_thumbnails() {}

void draw_image_cropped(cairo_t* cr, cairo_surface_t* picture, const RectF& rect) {
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    if (width <= 0 || height <= 0 || !(rect.width > 0) || !(rect.height > 0))
        return;
    const double scale = std::max(rect.width / width, rect.height / height);
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    cairo_translate(cr, rect.x + (rect.width - width * scale) / 2,
                    rect.y + (rect.height - height * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

void draw_screenshots_page(cairo_t*) {}

void draw_viewer(cairo_t*) {}

} // namespace qor
