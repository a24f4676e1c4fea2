// The setup wizard.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace qor {

enum WizardStep : std::int32_t {
    wizard_welcome = 0,
    wizard_disc = 1,
    wizard_copy = 2,
    wizard_check = 3,
    wizard_prepare = 4,
    wizard_ready = 5
};

// Wizard seam (the wizard issue builds it): draws nothing and registers no item yet.
void draw_wizard(cairo_t* cr);

} // namespace qor
