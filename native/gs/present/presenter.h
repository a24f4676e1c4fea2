// The presenter: frames, the overlay and screenshots drawn through the GPU into the game window. Until
// it lands, starting it fails and the window shows frames through its surface.
#pragma once

#include <string>

namespace host {
class Window;
}

namespace present {

// Starts the presenter on the window; false with the reason when it cannot.
bool Init(host::Window& window, std::string* error);

} // namespace present
