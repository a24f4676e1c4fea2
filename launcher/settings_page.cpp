#include "launcher/settings_page.h"

namespace qor {

void draw_settings_page(cairo_t*) {}

void draw_controls_page(cairo_t*) {}

} // namespace qor
