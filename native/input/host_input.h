// Host input: the keyboard and the controller, rebuilt into the game's controller once per refresh.
#pragma once

#include <cstdint>

namespace qor {

// Called once per refresh by the refresh tick.
void refresh_input();

// The controller layout of the settings (Classic, Modern, custom), set by the GS's switches.
void set_controller_layout_index(std::int32_t index);
std::int32_t controller_layout_index();

} // namespace qor
