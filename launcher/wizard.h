// The setup wizard.
#pragma once

#include <cstdint>

namespace qor {

enum WizardStep : std::int32_t {
    wizard_welcome = 0,
    wizard_disc = 1,
    wizard_copy = 2,
    wizard_prepare = 3,
    wizard_ready = 4
};

} // namespace qor
