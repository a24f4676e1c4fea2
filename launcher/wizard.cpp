#include "launcher/wizard.h"

namespace qor {

void draw_wizard(cairo_t*) {}

} // namespace qor
