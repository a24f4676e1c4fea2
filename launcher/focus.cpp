#include "launcher/focus.h"

#include "frontkit/bindings.h"
#include "frontkit/settings.h"
#include "launcher/actions.h"
#include "launcher/game_run.h"
#include "launcher/state.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qor {

namespace {

constexpr std::uint16_t key_escape = 0x1B;
constexpr std::uint16_t key_delete = 0x2E;

// The controller poller's own state; the window's thread alone polls.
struct PadPoller {
    bool started = false;
    std::unique_ptr<host::PadReader> reader;
    std::function<bool(host::PadState&)> fake_read;
    bool fake_foreground = true;
    std::uint16_t previous = 0;
    double repeat_first = 0, repeat_last = 0;
    host::PadState capture_previous;
};

PadPoller& poller() {
    static PadPoller p;
    return p;
}

bool in_nav_zone(const FocusItem& item) {
    return item.column < 0;
}

const FocusItem* focused_item(const LauncherState& s) {
    for (const FocusItem& item : s.focus_items)
        if (item.id == s.focus_id)
            return &item;
    return nullptr;
}

void focus_nav_button(LauncherState& s) {
    s.focus_in_nav = true;
    s.focus_id = s.page + 100;
}

// Reads the controller and whether the window has the keyboard focus.
bool read_pad(LauncherState& s, host::PadState& state, bool& foreground) {
    PadPoller& p = poller();
    if (p.fake_read) {
        foreground = p.fake_foreground;
        return p.fake_read(state);
    }
    if (!p.started) {
        p.started = true;
        p.reader = host::PadReader::start(nullptr);
    }
    foreground = s.window && s.window->has_keyboard_focus();
    return p.reader && p.reader->read(state);
}

} // namespace

void repair_focus() {
    LauncherState& s = launcher_state();
    for (const FocusItem& item : s.focus_items)
        if (item.id == s.focus_id)
            return;
    // Only a focus that moved asks for another frame: a zone without items would otherwise repaint forever.
    const int before = s.focus_id;
    s.focus_id = -1;
    for (const FocusItem& item : s.focus_items)
        if (in_nav_zone(item) == s.focus_in_nav) {
            s.focus_id = item.id;
            break;
        }
    if (s.focus_id != before)
        s.dirty = true;
}

void navigate(int drow, int dcol) {
    LauncherState& s = launcher_state();
    const FocusItem* cur = focused_item(s);
    if (!cur)
        return;
    const FocusItem* best = nullptr;
    float best_cost = 1e9f;
    for (const FocusItem& item : s.focus_items) {
        if (item.id == cur->id || in_nav_zone(item) != in_nav_zone(*cur))
            continue;
        float cost;
        if (drow != 0) {
            if (drow * (item.row - cur->row) <= 0)
                continue;
            cost = static_cast<float>(std::abs(item.row - cur->row)) * 1000 + std::abs(item.x - cur->x);
        } else {
            if (item.row != cur->row || dcol * (item.column - cur->column) <= 0)
                continue;
            cost = static_cast<float>(std::abs(item.column - cur->column));
        }
        if (cost < best_cost) {
            best_cost = cost;
            best = &item;
        }
    }
    if (!best)
        return;
    const FocusItem winner = *best;
    s.focus_id = winner.id;
    if (in_nav_zone(winner))
        set_page(winner.id - 100, true);
    if (s.page == page_screenshots && winner.id >= 1000) {
        if (winner.row - 1 < s.screenshot_scroll)
            s.screenshot_scroll = winner.row - 1;
        if (winner.row - 1 >= s.screenshot_scroll + 3)
            s.screenshot_scroll = winner.row - 3;
    }
}

void nav_command(int kind) {
    LauncherState& s = launcher_state();
    s.dirty = true;
    if (s.viewer_index >= 0) {
        const int count = static_cast<int>(s.screenshot_list.size());
        if ((kind == nav_left || kind == nav_right) && count == 0)
            kind = nav_back; // the list emptied under the viewer: there is nothing to step to
        if (kind == nav_left)
            s.viewer_index = (s.viewer_index + count - 1) % count;
        else if (kind == nav_right)
            s.viewer_index = (s.viewer_index + 1) % count;
        else if (kind == nav_activate || kind == nav_back) {
            s.focus_id = 1000 + s.viewer_index;
            s.viewer_index = -1;
        }
        return;
    }
    if (kind != nav_activate)
        s.armed_backup = -1;
    switch (kind) {
    case nav_previous_page:
    case nav_next_page:
        if (!s.wizard_open)
            set_page((s.page + (kind == nav_next_page ? 1 : 6)) % 7, s.focus_in_nav);
        return;
    case nav_play:
        if (!s.wizard_open) {
            set_page(page_play, false);
            play();
        }
        return;
    case nav_up:
    case nav_down:
        navigate(kind == nav_up ? -1 : 1, 0);
        return;
    case nav_activate: {
        const FocusItem* item = focused_item(s);
        if (!item)
            return;
        if (in_nav_zone(*item)) {
            s.focus_in_nav = false;
            s.focus_id = -1;
        } else {
            run_action(s.focus_id);
        }
        return;
    }
    case nav_back:
        if (s.wizard_open) {
            if (s.wizard_step == wizard_disc)
                s.wizard_step = wizard_welcome;
        } else if (!s.focus_in_nav) {
            focus_nav_button(s);
        }
        return;
    case nav_left:
    case nav_right: {
        const int delta = kind == nav_left ? -1 : 1;
        const FocusItem* item = focused_item(s);
        if (item && item->is_choice) {
            step_choice(s.focus_id, delta);
            return;
        }
        if (item && in_nav_zone(*item)) {
            if (kind == nav_right) {
                s.focus_in_nav = false;
                s.focus_id = -1;
            }
            return;
        }
        const int before = s.focus_id;
        navigate(0, delta);
        if (kind == nav_left && s.focus_id == before && !s.wizard_open)
            focus_nav_button(s);
        return;
    }
    default:
        return;
    }
}

void pointer_event(float x, float y, bool click) {
    LauncherState& s = launcher_state();
    for (const FocusItem& item : s.focus_items) {
        if (!(item.x <= x && x < item.x + item.w && item.y <= y && y < item.y + item.h))
            continue;
        if (!click) {
            if (item.id == s.focus_id)
                return;
            s.focus_id = item.id;
            s.focus_in_nav = in_nav_zone(item);
            s.dirty = true;
            return;
        }
        const FocusItem hit = item; // the action may repaint the list
        s.focus_id = hit.id;
        s.focus_in_nav = in_nav_zone(hit);
        if (hit.is_choice)
            step_choice(hit.id, x < hit.x + 0.55f * hit.w ? -1 : 1);
        else
            run_action(hit.id);
        s.dirty = true;
        return;
    }
}

void poll_gamepad() {
    LauncherState& s = launcher_state();
    PadPoller& p = poller();
    host::PadState state;
    bool foreground = false;
    const bool connected = read_pad(s, state, foreground);
    if (connected != s.pad_connected) {
        s.pad_connected = connected;
        s.dirty = true;
    }
    const double now = now_seconds();
    const bool pad_capture = s.capture_row >= 0 && s.capture_pad;
    // A controller capture ends after 6 s also without a controller, so it never waits for one forever.
    if (pad_capture && (!connected || !foreground) && now - s.capture_started > 6.0) {
        s.capture_row = -1;
        s.dirty = true;
    }
    if (!connected || !foreground) {
        p.previous = 0;
        return;
    }
    if (pad_capture) {
        const PadSource source = capture_pad_source(state, p.capture_previous);
        p.capture_previous = state;
        if (source != 0) {
            bind_input(true, s.capture_row, s.capture_slot, source);
            p.previous = 0xFFFF;
            s.capture_row = -1;
        } else if (now - s.capture_started > 6.0) {
            s.capture_row = -1;
        }
        s.dirty = true;
        return;
    }
    p.capture_previous = state;
    std::uint16_t bits = state.buttons;
    if (state.thumb_ly > 16000)
        bits |= host::pad_dpad_up;
    if (state.thumb_ly < -16000)
        bits |= host::pad_dpad_down;
    if (state.thumb_lx < -16000)
        bits |= host::pad_dpad_left;
    if (state.thumb_lx > 16000)
        bits |= host::pad_dpad_right;
    std::uint16_t pressed = bits & ~p.previous;
    if (bits & 0xF) {
        if (pressed & 0xF) {
            p.repeat_first = p.repeat_last = now;
        } else if (now - p.repeat_first > 0.38 && now - p.repeat_last > 0.11) {
            p.repeat_last = now;
            pressed |= bits & 0xF;
        }
    }
    p.previous = bits;
    struct ButtonCommand {
        std::uint16_t bit;
        int command;
    };
    constexpr ButtonCommand dispatch[] = {
        {host::pad_dpad_up, nav_up},
        {host::pad_dpad_down, nav_down},
        {host::pad_dpad_left, nav_left},
        {host::pad_dpad_right, nav_right},
        {host::pad_a, nav_activate},
        {host::pad_b, nav_back},
        {host::pad_left_shoulder, nav_previous_page},
        {host::pad_right_shoulder, nav_next_page},
        {host::pad_start, nav_play},
    };
    for (const ButtonCommand& b : dispatch)
        if (pressed & b.bit)
            nav_command(b.command);
}

void bind_input(bool pad, int row, int slot, int value) {
    LauncherState& s = launcher_state();
    if (row < 0 || row >= action_count || slot < 0 || slot > 1)
        return;
    Bindings& b = s.bindings;
    if (pad) {
        if (b.controller_layout != 2) {
            b.controller_custom = b.controller_layout == 1 ? modern_layout() : classic_layout();
            b.controller_layout = 2;
            show_toast("Now using your custom controller layout - Restore Defaults goes back");
        }
        b.controller_custom.pads[row][slot] = static_cast<PadSource>(value);
    } else {
        if (b.keyboard_layout != 1) {
            b.keyboard_custom = default_keyboard_layout();
            b.keyboard_layout = 1;
            show_toast("Now using your custom keyboard layout - Restore Defaults goes back");
        }
        b.keyboard_custom.keys[row][slot] = static_cast<std::uint16_t>(value);
    }
    save_controls();
}

void on_key_down(std::uint16_t virtual_key) {
    struct KeyCommand {
        std::uint16_t key;
        int command;
    };
    // Escape, Backspace, Enter, Space, the arrows, Tab, Page Down, Page Up; others (Shift, Ctrl ...) do
    // nothing outside a capture.
    constexpr KeyCommand keys[] = {
        {0x1B, nav_back},      {0x08, nav_back},      {0x0D, nav_activate},      {0x20, nav_activate},
        {0x26, nav_up},        {0x28, nav_down},      {0x25, nav_left},          {0x27, nav_right},
        {0x09, nav_next_page}, {0x22, nav_next_page}, {0x21, nav_previous_page},
    };
    LauncherState& s = launcher_state();
    if (s.capture_row >= 0 && !s.capture_pad) {
        if (virtual_key == 0)
            return; // a key without a code cannot be stored: the capture goes on
        if (virtual_key != key_escape)
            bind_input(false, s.capture_row, s.capture_slot,
                       virtual_key == key_delete ? 0 : virtual_key & 0xFF);
        s.capture_row = -1;
        s.dirty = true;
        return;
    }
    if (s.capture_row >= 0 && virtual_key == key_escape) {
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
    const int rows = (static_cast<int>(s.screenshot_list.size()) + 3) / 4;
    const int highest = rows >= 4 ? rows - 3 : 0;
    s.screenshot_scroll = std::clamp(s.screenshot_scroll + (steps < 0 ? 1 : -1), 0, highest);
    s.dirty = true;
}

void testing::use_pad(std::function<bool(host::PadState&)> read, bool foreground) {
    PadPoller& p = poller();
    p.fake_read = std::move(read);
    p.fake_foreground = foreground;
    p.previous = 0;
    p.repeat_first = p.repeat_last = 0;
    p.capture_previous = {};
}

} // namespace qor
