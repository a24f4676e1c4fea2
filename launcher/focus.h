// Focus, navigation and input: the items painters register, and what keys, the mouse and the
// controller do with them.
#pragma once

#include <cstdint>
#include <vector>

namespace qor {

// A choosable element registered while painting, in 1280 x 720 design units.
struct FocusItem {
    std::int32_t id = 0;
    float x = 0, y = 0, w = 0, h = 0;
    std::int32_t row = 0;
    std::int32_t column = 0; // negative: the navigation column
    bool is_choice = false;
};

// Commands every key and controller button maps to.
enum NavCommand : int {
    nav_up = 0,
    nav_down = 1,
    nav_left = 2,
    nav_right = 3,
    nav_activate = 4,
    nav_back = 5,
    nav_previous_page = 6,
    nav_next_page = 7,
    nav_play = 8
};

// Navigation seams: built by the navigation issue; until then they change nothing.
void nav_command(int kind);
void pointer_event(float x, float y, bool click);
void poll_gamepad();

// A key press (virtual-key code) in the window.
void on_key_down(std::uint16_t virtual_key);
// The mouse wheel: steps, positive away from the user.
void on_wheel(int steps);

} // namespace qor
