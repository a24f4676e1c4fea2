// The screenshots gallery, its thumbnails and the page lists.
#pragma once

#include "frontkit/drawing.h"

#include <cairo.h>

namespace qor {

// Gallery seams (the screenshots issue builds them): the lists are not read yet and no loader runs.
void refresh_lists();
void stop_thumbnails();
// Draws the picture scaled to cover the rectangle, centred and cut to it.
void draw_image_cropped(cairo_t* cr, cairo_surface_t* picture, const RectF& rect);
// Gallery seams: the page and the viewer draw nothing yet.
void draw_screenshots_page(cairo_t* cr);
void draw_viewer(cairo_t* cr);

} // namespace qor
