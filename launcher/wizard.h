// The setup wizard: from the user's disc to a prepared game.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qor {

enum WizardStep : std::int32_t {
    wizard_welcome = 0,
    wizard_disc = 1,
    wizard_copy = 2,
    wizard_check = 3,
    wizard_prepare = 4,
    wizard_ready = 5
};

// The four-step header, the panel and the current step with its items.
void draw_wizard(cairo_t* cr);

// The first line of a drive on the disc step: "Copy from" its mount point, then its volume label when
// that says more than the mount point's last name.
std::string drive_title(const std::filesystem::path& root, const std::string& label);

// The disc step, saying why the work after it failed or never started.
void back_to_disc_step(std::string_view message);

// Starts the wizard's chain with a copy of source into the default disc folder: the copy step, or the
// disc step with the busy text when the start was refused.
void start_wizard_copy(const std::filesystem::path& source);

} // namespace qor
