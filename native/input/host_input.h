// Host input: the keyboard and the controller, rebuilt into the game's controller once per refresh.
#pragma once

namespace qor {

// Called once per refresh by the refresh tick.
void refresh_input();

} // namespace qor
