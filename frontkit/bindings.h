// The game's fifteen actions bound to keyboard keys and controller inputs, kept in qornative.ini.
#pragma once

#include "host/pad.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qor {

inline constexpr int action_count = 15;

struct ActionDef {
    std::string_view key;   // the ini key
    std::string_view label; // English, a translation key
    std::string_view glyph; // the console button the action is on
    std::uint32_t pad_bit;  // that button's bit in the console pad's button word
};

// The row number is the action index everywhere.
extern const std::array<ActionDef, action_count> action_defs;
std::string_view action_label(int action);
std::string_view action_glyph(int action);

// One digital input of a controller, 0 = none.
using PadSource = std::uint8_t;
namespace pad_source {
inline constexpr PadSource none = 0, a = 1, b = 2, x = 3, y = 4, lb = 5, rb = 6, lt = 7, rt = 8, ls = 9,
                           rs = 10, back = 11, start = 12, dpad_up = 13, dpad_down = 14, dpad_left = 15,
                           dpad_right = 16, left_stick_left = 17, left_stick_right = 18, left_stick_up = 19,
                           left_stick_down = 20, right_stick_left = 21, right_stick_right = 22,
                           right_stick_up = 23, right_stick_down = 24;
inline constexpr int count = 25;
} // namespace pad_source

using KeyBindings = std::array<std::array<std::uint16_t, 2>, action_count>; // virtual-key codes, 0 = none
using PadBindings = std::array<std::array<PadSource, 2>, action_count>;

// Two bindings per action: [i][0] the first and [i][1] the second of action i. Controller layouts use
// only pads, keyboard layouts only keys.
struct BindingLayout {
    KeyBindings keys{};
    PadBindings pads{};
    bool operator==(const BindingLayout&) const = default;
};

struct Bindings {
    std::int32_t controller_layout = 0; // 0 Classic, 1 Modern, 2 custom
    std::int32_t keyboard_layout = 0;   // 0 default, 1 custom
    BindingLayout controller_custom;
    BindingLayout keyboard_custom;
};

const BindingLayout& classic_layout();
const BindingLayout& modern_layout();
const BindingLayout& default_keyboard_layout();

// Never fails: a missing file or key gives the built-in layouts, and every number is clamped into range.
Bindings load_bindings(const std::filesystem::path& path);
// Writes the layout choices and both custom layouts in full, in one atomic replace; a failed write is
// ignored.
void save_bindings(const std::filesystem::path& path, const Bindings& bindings);
// "a", or "a,b" when b is not 0.
std::string format_binding_pair(unsigned a, unsigned b);

const BindingLayout& active_keyboard_layout(const Bindings& bindings);
PadBindings active_pad_bindings(const Bindings& bindings);

bool pad_source_pressed(const host::PadState& state, int source);
// The lowest input that is down now and was not before, or 0 when there is none.
PadSource capture_pad_source(const host::PadState& current, const host::PadState& previous);

std::string key_name(std::uint16_t virtual_key);
// "?" for a code outside 0..24.
std::string_view pad_source_name(int source);

} // namespace qor
