// The Settings and Controls pages.
#pragma once

#include <cairo.h>

namespace qor {

// Settings-pages seams (their issue builds them): both draw nothing and register no item yet.
void draw_settings_page(cairo_t* cr);
void draw_controls_page(cairo_t* cr);

} // namespace qor
