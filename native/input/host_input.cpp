/*
 * Merges keyboard, host controller, press script and fast boot into the emulated controller once
 * per refresh. refresh_input gathers a mask with a set bit per pressed button, a pressure per bit
 * number and four analog bytes. The order of its steps matters: the overlay gets the mask before
 * the hand-over may blank or replace it, and the log lines compare it with pad_state before that
 * is overwritten and written to guest RAM. Input keeps what lasts between refreshes, while the
 * layout override is a separate atomic.
 */
#include "native/input/host_input.h"

#include "common/abi/game.h"
#include "common/switches.h"
#include "frontkit/settings.h"
#include "host/keys.h"
#include "native/base/clock.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/gs/gs.h"
#include "native/input/diagnostics.h"
#include "native/iop/hooks.h"
#include "native/iop/pad_server.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

namespace {

constexpr std::uint16_t bit_start = 0x0008;
constexpr std::uint16_t bit_cross = 0x4000;
constexpr std::uint16_t bit_left = 0x0080;
constexpr std::uint16_t bit_right = 0x0020;

constexpr int stick_dead_zone = 7000;
// What remains of a 16-bit axis beyond the dead zone: 32767 - 7000.
constexpr int stick_travel = 25767;
// On the 0-255 scale of pad_source_value. A stick passes it at an axis value of 11143: 4143 * 255
// / 25767 is 41.
constexpr int binding_threshold = 40;

constexpr std::uint64_t button_lines_limit = 60;
constexpr std::uint64_t ring_lines_limit = 40;
constexpr std::uint64_t ring_line_every = 10;
constexpr std::uint64_t area_line_every = 1800;
// The whole confirmation lasts 12 refreshes: 6 with no button, then 6 with Cross.
constexpr int confirm_refreshes = 12;
constexpr int cross_refreshes = 6;

struct PressName {
    std::string_view name;
    std::uint16_t bit;
};
constexpr PressName press_names[] = {
    {"select", 0x0001},   {"start", 0x0008},  {"up", 0x0010},    {"right", 0x0020},  {"down", 0x0040},
    {"left", 0x0080},     {"l2", 0x0100},     {"r2", 0x0200},    {"l1", 0x0400},     {"r1", 0x0800},
    {"triangle", 0x1000}, {"circle", 0x2000}, {"cross", 0x4000}, {"square", 0x8000},
};

struct PressItem {
    std::uint16_t bit; // 0 for a name outside the list
    double from, to;
};

// An item reads name@from-to, as in "start@5-6.5"; one without both signs is dropped. An unknown
// name keeps its item with bit 0, which refresh_input passes over.
std::vector<PressItem> parse_press_script(std::string_view text) {
    std::vector<PressItem> items;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t at = item.find('@');
        const std::size_t dash = item.find('-');
        if (at != std::string_view::npos && dash != std::string_view::npos) {
            // The first number is handed over with the dash and the second number still behind it,
            // so parse_real has to stop at the dash.
            PressItem p{0, parse_real(item.substr(at + 1)), parse_real(item.substr(dash + 1))};
            const std::string_view name = item.substr(0, at);
            for (const PressName& n : press_names)
                if (n.name == name)
                    p.bit = n.bit;
            items.push_back(p);
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

bool host_pad(host::PadState& state) {
    return host::pad_snapshot(state);
}

struct Input {
    testing::InputSources sources{host_pad, host::key_held};
    // Empty until the first refresh loads them; bindings set before that keep the settings file
    // from being read.
    std::optional<Bindings> bindings;
    std::optional<std::vector<PressItem>> script;
    bool overlay_was_visible = false;
    bool suppressing = false;
    bool confirm_request = false;
    int countdown = 0;
    // Raised before use, so the first refresh writes 3 and takes frame 1.
    std::uint32_t frame_counter = 2;
    std::uint64_t button_lines = 0;
    std::uint64_t ring_lines = 0;
};

Input& input() {
    static Input in;
    return in;
}

// -1 keeps the layout stored in the bindings; 0 to 2 override it.
std::atomic<int> controller_layout_index{-1};

// The pressure of a button's bit number rises to at least value.
void raise_pressure(std::uint8_t* pressure, std::uint16_t bit, std::uint8_t value) {
    // The bit must not be 0: countr_zero would give 16, one past the 16 pressures. 0x4000 gives
    // index 14.
    std::uint8_t& p = pressure[std::countr_zero(bit)];
    p = std::max(p, value);
}

// Maps -32768 to 0, 0 to 128 and 32767 to 255. Vertical axes are turned round because the host's
// grow upward and the emulated pad's downward.
std::uint8_t stick_byte(int axis, bool upward) {
    const int v = std::clamp((axis + 32768) >> 8, 0, 255);
    return static_cast<std::uint8_t>(upward ? 255 - v : v);
}

} // namespace

std::uint16_t action_pad_bit(int action) {
    // Callers can pass an action outside the table; it has no bit and so presses nothing.
    if (action < 0 || action >= action_count)
        return 0;
    return static_cast<std::uint16_t>(action_defs[static_cast<std::size_t>(action)].pad_bit);
}

void press_button(std::uint16_t* mask, std::uint8_t* pressure, int action, std::uint8_t value) {
    const std::uint16_t bit = action_pad_bit(action);
    *mask |= bit;
    if (bit != 0)
        raise_pressure(pressure, bit, value);
}

int pad_source_value(const host::PadState& s, int source) {
    // Measures how far the stick is beyond the dead zone as 0 to 255: an axis at 7000 gives 0 and
    // one at 32767 gives 255. A stick pushed the other way gives a negative distance, clamped to
    // 0.
    const auto travel = [](int beyond) { return std::clamp(beyond * 255 / stick_travel, 0, 255); };
    switch (source) {
    case pad_source::lt:
        return s.left_trigger;
    case pad_source::rt:
        return s.right_trigger;
    case pad_source::left_stick_left:
        return travel(-stick_dead_zone - s.thumb_lx);
    case pad_source::left_stick_right:
        return travel(s.thumb_lx - stick_dead_zone);
    case pad_source::left_stick_up:
        return travel(s.thumb_ly - stick_dead_zone);
    case pad_source::left_stick_down:
        return travel(-stick_dead_zone - s.thumb_ly);
    case pad_source::right_stick_left:
        return travel(-stick_dead_zone - s.thumb_rx);
    case pad_source::right_stick_right:
        return travel(s.thumb_rx - stick_dead_zone);
    case pad_source::right_stick_up:
        return travel(s.thumb_ry - stick_dead_zone);
    case pad_source::right_stick_down:
        return travel(-stick_dead_zone - s.thumb_ry);
    default:
        // Plain buttons have no travel, so they count as fully pressed or not at all.
        return pad_source_pressed(s, source) ? 255 : 0;
    }
}

int set_controller_layout_index(int index) {
    // Returns the earlier value, which is -1 if none was set. The clamp means that this function
    // can't bring -1 back.
    return controller_layout_index.exchange(std::clamp(index, 0, 2));
}

void stop_host_input() {
    host::stop_pad_pump();
}

Bindings load_controls() {
    return load_bindings(settings_path());
}

void refresh_input() {
    Input& in = input();
    if (!in.bindings)
        in.bindings = load_controls();
    if (!in.script) {
        const char* text = switch_text(Switch::press);
        in.script = parse_press_script(text ? text : "");
    }
    std::uint16_t mask = 0;
    std::array<std::uint8_t, 16> pressure{};
    // The order is right stick x and y, then left stick x and y; 0x7F is the centre.
    std::array<std::uint8_t, 4> analog{0x7F, 0x7F, 0x7F, 0x7F};

    // 1. The keyboard, while the game window has the focus.
    if (gs::WindowFocused()) {
        const BindingLayout& keys = active_keyboard_layout(*in.bindings);
        for (int action = 0; action < action_count; ++action)
            for (std::uint16_t key : keys.keys[static_cast<std::size_t>(action)])
                if (key != 0 && in.sources.key_held(key)) {
                    press_button(&mask, pressure.data(), action, 255);
                    // One held key is enough for an action, and its pressure is already the
                    // highest.
                    break;
                }
        // The mask holds only keyboard presses here, so the left and right keys also move the left
        // stick. Left wins when both are held.
        analog[2] = (mask & bit_left) ? 0 : (mask & bit_right) ? 0xFF : 0x7F;
    }

    // 2. Controller 0, with or without the focus.
    if (host::PadState pad; in.sources.pad(pad)) {
        // The override goes into a copy, so the stored bindings keep their own layout.
        Bindings copy = *in.bindings;
        if (const int layout = controller_layout_index.load(); layout >= 0)
            copy.controller_layout = layout;
        const PadBindings pads = active_pad_bindings(copy);
        for (int action = 0; action < action_count; ++action)
            for (PadSource source : pads[static_cast<std::size_t>(action)]) {
                if (source == pad_source::none)
                    continue;
                const int v = pad_source_value(pad, source);
                // When several sources drive one button, press_button keeps the strongest
                // pressure.
                if (v > binding_threshold)
                    press_button(&mask, pressure.data(), action, static_cast<std::uint8_t>(v));
            }
        // The sticks also go straight to the analog bytes, whatever they are bound to. Inside the
        // dead zone the earlier value stays, so a resting stick doesn't undo the keyboard's.
        const auto beyond = [](int axis) { return std::abs(axis) > stick_dead_zone; };
        if (beyond(pad.thumb_rx))
            analog[0] = stick_byte(pad.thumb_rx, false);
        if (beyond(pad.thumb_ry))
            analog[1] = stick_byte(pad.thumb_ry, true);
        if (beyond(pad.thumb_lx))
            analog[2] = stick_byte(pad.thumb_lx, false);
        if (beyond(pad.thumb_ly))
            analog[3] = stick_byte(pad.thumb_ly, true);
    }

    // 3. The press script, in script seconds.
    const bool fast_boot = switch_set(Switch::fast_boot);
    // Under fast boot, scripted presses wait for the mark.
    if (!(fast_boot && script_mark == 0)) {
        const double t = static_cast<double>(refresh_count - script_mark) / 59.94;
        const std::uint64_t scripted_pressure = switch_value(Switch::press_pressure).count;
        for (const PressItem& item : *in.script)
            if (item.bit != 0 && item.from <= t && t < item.to) {
                mask |= item.bit;
                if (scripted_pressure > 0)
                    pressure[std::countr_zero(item.bit)] = static_cast<std::uint8_t>(scripted_pressure);
            }
    }

    // 4.
    refresh_diagnostics();

    // 5. The fast boot presses Start through the opening until the main menu's music starts.
    if (fast_boot) {
        // Game seconds since the start, at 60000/1001 refreshes a second.
        const double g = static_cast<double>(refresh_count) * 1001.0 / 60000.0;
        if (!menu_music_started) {
            // From second 8, Start is held for the first 0.3 of every 4 seconds, refreshes 480 to
            // 497 the first time. The releases between make each one a new press.
            if (g >= 8 && g - 4 * std::floor(g / 4) < 0.3)
                mask |= bit_start;
        } else if (script_mark == 0) {
            // Set after the script and the diagnostics have run in this refresh, so both first see
            // the new clock on a later one.
            script_mark = refresh_count;
            log_line("fast boot: main menu reached at game second %.1f; scripted times count from here", g);
        }
    }

    // 6.
    gs::PostPadEdges(mask);

    // 7. The overlay hand-over: no input while it is open; after it closes, none until every button is
    // released, and after the game's own Graphics Settings page, a Cross to confirm it.
    const bool visible = gs::OverlayVisible();
    if (in.overlay_was_visible && !visible) {
        // The button that closed the overlay may still be down; this keeps it from reaching the
        // game as a press.
        in.suppressing = true;
        if (graphics_menu_active)
            in.confirm_request = true;
    } else if (visible) {
        mask = 0;
    }
    in.overlay_was_visible = visible;
    if (in.suppressing) {
        // Scripted presses are part of the mask too, so they also prolong the wait.
        if (mask == 0)
            in.suppressing = false;
        mask = 0;
    }
    if (!in.suppressing && in.confirm_request) {
        in.confirm_request = false;
        // Starts only after the release, so the Cross that follows is a separate press.
        in.countdown = confirm_refreshes;
    }
    if (in.countdown > 0) {
        --in.countdown;
        // The countdown replaces the mask: 11 down to 6 send nothing, 5 down to 0 send Cross, and
        // other buttons are ignored meanwhile.
        mask = in.countdown < cross_refreshes ? bit_cross : 0;
    }

    // 8-10. The pad's log lines.
    const std::uint16_t buttons = static_cast<std::uint16_t>(~mask);
    if (buttons != pad_state.buttons && in.button_lines < button_lines_limit) {
        ++in.button_lines;
        log_line("pad: vblank %llu buttons %04X -> %04X (ports opened: %llu)",
                 static_cast<unsigned long long>(refresh_count), pad_state.buttons, buttons,
                 static_cast<unsigned long long>(pad_port_opens));
    }
    if (mask != 0 && refresh_count % ring_line_every == 0 && in.ring_lines < ring_lines_limit) {
        ++in.ring_lines;
        const std::uint32_t w = read_guest_u32(pad_ring_write.address);
        const std::uint32_t r = read_guest_u32(pad_ring_read.address);
        // The record before the write position is the newest. Masking needs a ring length that is
        // a power of two and turns a write position of 0 into the last record.
        const std::uint32_t record =
            pad_ring_records.address + ((w - 1) & (pad_ring_length - 1)) * pad_ring_record_size;
        std::uint8_t entry[4]{};
        if (in_guest_ram(record, pad_ring_record_size))
            std::memcpy(entry, guest_ram + (record & guest_address_mask), 4);
        const std::uint32_t p = read_guest_u32(replay_record.address);
        // The pointer comes from the game's memory and is followed only if it isn't 0 and 64 bytes
        // from it lie in guest RAM.
        const std::uint32_t replay_word = p != 0 && in_guest_ram(p, 64) ? read_guest_u32(p + 32) : 0;
        log_line("pad: vblank %llu ring w %u r %u entry %02X %02X %02X %02X +36 %d; player type %X/%X n %d "
                 "listeners %08X; replay %08X(+32 %u)",
                 static_cast<unsigned long long>(refresh_count), w, r, entry[0], entry[1], entry[2], entry[3],
                 static_cast<std::int32_t>(read_guest_u32(record + 36)),
                 read_guest_u32(pad_player_words[0].address), read_guest_u32(pad_player_words[1].address),
                 static_cast<std::int32_t>(read_guest_u32(pad_player_words[2].address)),
                 read_guest_u32(pad_player_words[3].address), p, replay_word);
    }
    if (refresh_count % area_line_every == 0 && pad_ports[0].area != 0 &&
        in_guest_ram(pad_ports[0].area, pad_area_size)) {
        log_line("pad: vblank %llu game pad-setup states (gp-23776): port0 %d port1 %d",
                 static_cast<unsigned long long>(refresh_count),
                 static_cast<std::int32_t>(read_guest_u32(pad_setup_states[0].address)),
                 static_cast<std::int32_t>(read_guest_u32(pad_setup_states[1].address)));
        std::string bytes;
        const std::uint8_t* area = guest_ram + (pad_ports[0].area & guest_address_mask);
        for (std::uint32_t i = 0; i < pad_area_size; ++i) {
            // Two digits, a space and the terminator fill it exactly.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", area[i]);
            bytes += hex;
        }
        log_line("pad: vblank %llu area of port 0: %s", static_cast<unsigned long long>(refresh_count),
                 bytes.c_str());
    }

    // 11. The emulated controller.
    pad_state.buttons = buttons;
    pad_state.analog = analog;
    // 0 means that no source gave a pressure, so presses made in the mask alone, such as fast
    // boot's Start or the confirming Cross, go out at full pressure.
    for (std::size_t i = 0; i < pressure.size(); ++i)
        pad_state.pressure[i] = pressure[i] == 0 ? 0xFF : pressure[i];

    // 12. A fresh frame every refresh, alternating between the area's two frames.
    ++in.frame_counter;
    // The counter's low bit picks the frame: 3 writes frame 1, 4 writes frame 0. The counter is
    // stored after the state, and an area that isn't set or lies outside guest RAM is skipped.
    const std::uint32_t frame = in.frame_counter & 1;
    for (const PadPort& port : pad_ports)
        if (port.area != 0 && in_guest_ram(port.area, pad_area_size)) {
            port.write_state(frame);
            write_guest_u32(port.frame_word(frame), in.frame_counter);
        }
}

namespace testing {

void set_input_sources(const InputSources& sources) {
    input().sources = sources;
}

void set_bindings(const Bindings& bindings) {
    input().bindings = bindings;
}

void reset_input() {
    // The sources return to the host's, and bindings and script load again at the next refresh.
    // The layout override isn't part of Input and needs its own reset.
    input() = Input{};
    controller_layout_index = -1;
    reset_diagnostics();
}

} // namespace testing

} // namespace qor
