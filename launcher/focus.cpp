/*
 * Turns key presses and wheel steps into navigation commands and scrolling, working on the shared
 * launcher state. Keys go through a fixed table to nav_command, but a capture in progress is
 * looked at first.
 */
#include "launcher/focus.h"

#include "launcher/state.h"

#include <algorithm>

namespace qor {

void nav_command(int) {}

void pointer_event(float, float, bool) {}

void poll_gamepad() {}

void on_key_down(std::uint16_t virtual_key) {
    struct KeyCommand {
        std::uint16_t key;
        int command;
    };
    // Escape, Backspace, Enter, Space, the arrows, Tab, Page Down, Page Up.
    constexpr KeyCommand keys[] = {
        {0x1B, nav_back},      {0x08, nav_back},      {0x0D, nav_activate},      {0x20, nav_activate},
        {0x26, nav_up},        {0x28, nav_down},      {0x25, nav_left},          {0x27, nav_right},
        {0x09, nav_next_page}, {0x22, nav_next_page}, {0x21, nav_previous_page},
    };
    LauncherState& s = launcher_state();
    if (s.capture_row >= 0 && !s.capture_pad)
        return; // a keyboard capture takes the key (the navigation issue stores it)
    // During a controller capture Escape only ends the capture; without the return it would also
    // navigate back. Other keys still reach the table.
    if (s.capture_row >= 0 && virtual_key == 0x1B) {
        s.capture_row = -1;
        s.dirty = true;
        return;
    }
    for (const KeyCommand& k : keys)
        if (k.key == virtual_key) {
            nav_command(k.command);
            return;
        }
}

void on_wheel(int steps) {
    LauncherState& s = launcher_state();
    if (s.wizard_open || s.page != page_screenshots || s.viewer_index >= 0 || steps == 0)
        return;
    // Four screenshots make a row, rounded up: 13 give 4 rows and a highest scroll of 1, while 12
    // give 3 rows and no scrolling.
    const int rows = (static_cast<int>(s.screenshot_list.size()) + 3) / 4;
    const int highest = rows >= 4 ? rows - 3 : 0;
    s.screenshot_scroll = std::clamp(s.screenshot_scroll + (steps < 0 ? 1 : -1), 0, highest);
    s.dirty = true;
}

} // namespace qor
