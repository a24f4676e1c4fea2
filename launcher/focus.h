// Focus, navigation and input: the items painters register, and what keys, the mouse and the
// controller do with them.
#pragma once

#include "host/pad.h"

#include <cstdint>
#include <functional>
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

// After a paint has registered its items: a focus whose item is gone moves to the first item of its
// zone (the navigation column or the page).
void repair_focus();
// One step of the focus; exactly one of drow, dcol is +1 or -1.
void navigate(int drow, int dcol);
void nav_command(int kind);
// The mouse at (x, y) in design units: hover (click false) or a left click.
void pointer_event(float x, float y, bool click);
// The controller, every tick: connection, a running capture, directions with their repeat, buttons.
void poll_gamepad();
// Stores a captured key (virtual-key code, 0 clears) or controller source (1-24) into the custom layout.
void bind_input(bool pad, int row, int slot, int value);

// A key press (virtual-key code) in the window.
void on_key_down(std::uint16_t virtual_key);
// The mouse wheel: steps, positive away from the user.
void on_wheel(int steps);

namespace testing {
// Replaces the controller: read fills the state and says whether one is connected; foreground stands
// for the window's keyboard focus. An empty read restores the real controller. Resets the poller.
void use_pad(std::function<bool(host::PadState&)> read, bool foreground = true);
} // namespace testing

} // namespace qor
