/*
 * Holds the built-in control layouts, loads and saves the player's own in an INI file, and tests
 * bindings against a live pad state. Loading starts the custom layouts from built-in ones and then
 * replaces the actions the file gives a value for; the stored layout numbers decide which layout
 * is active. One action order runs through built_in, action_defs and the layout arrays, and one
 * source order through pad_sources and the saved numbers, so none of them can be reordered alone.
 */
#include "frontkit/bindings.h"

#include "frontkit/leading_number.h"
#include "host/ini.h"
#include "host/keys.h"

#include <algorithm>

namespace qor {

namespace {

constexpr std::string_view controller_section = "controller_custom";
constexpr std::string_view keyboard_section = "keyboard_custom";

enum class PadTest { never, button, trigger, below, above };

// The pointers to members let a table row name the trigger or axis to read from whichever PadState
// is being tested. The one that fits the row's test must be set, because pad_source_pressed
// follows it without a null check.
struct PadSourceDef {
    std::string_view name;
    PadTest test;
    std::uint16_t mask = 0;                          // button
    std::uint8_t host::PadState::*trigger = nullptr; // trigger
    std::int16_t host::PadState::*axis = nullptr;    // below, above
};

// Both limits are exclusive: a trigger at 100 is still released and one at 101 is pressed.
constexpr int trigger_threshold = 100;
// Just under half of the 32767 an axis can reach, and applied in both directions.
constexpr int stick_threshold = 16000;

using S = host::PadState;
// A row's index is its pad_source value, and that number is what the INI file stores. Inserting a
// row in the middle would therefore change the meaning of saved bindings. Row 0 stands for no
// input. On the sticks, positive x is right and positive y is up.
constexpr PadSourceDef pad_sources[pad_source::count] = {
    {"-", PadTest::never},
    {"A", PadTest::button, host::pad_a},
    {"B", PadTest::button, host::pad_b},
    {"X", PadTest::button, host::pad_x},
    {"Y", PadTest::button, host::pad_y},
    {"LB", PadTest::button, host::pad_left_shoulder},
    {"RB", PadTest::button, host::pad_right_shoulder},
    {"LT", PadTest::trigger, 0, &S::left_trigger},
    {"RT", PadTest::trigger, 0, &S::right_trigger},
    {"LS", PadTest::button, host::pad_left_thumb},
    {"RS", PadTest::button, host::pad_right_thumb},
    {"Back", PadTest::button, host::pad_back},
    {"Start", PadTest::button, host::pad_start},
    {"D-pad ↑", PadTest::button, host::pad_dpad_up},
    {"D-pad ↓", PadTest::button, host::pad_dpad_down},
    {"D-pad ←", PadTest::button, host::pad_dpad_left},
    {"D-pad →", PadTest::button, host::pad_dpad_right},
    {"LS ←", PadTest::below, 0, nullptr, &S::thumb_lx},
    {"LS →", PadTest::above, 0, nullptr, &S::thumb_lx},
    {"LS ↑", PadTest::above, 0, nullptr, &S::thumb_ly},
    {"LS ↓", PadTest::below, 0, nullptr, &S::thumb_ly},
    {"RS ←", PadTest::below, 0, nullptr, &S::thumb_rx},
    {"RS →", PadTest::above, 0, nullptr, &S::thumb_rx},
    {"RS ↑", PadTest::above, 0, nullptr, &S::thumb_ry},
    {"RS ↓", PadTest::below, 0, nullptr, &S::thumb_ry},
};

struct KeyName {
    std::uint16_t code;
    std::string_view name;
};
// Looked up before the host's own key names, so these keys have the same label whatever the host
// calls them. Code 0 is the unbound slot.
constexpr KeyName fixed_key_names[] = {
    {0x00, "-"},           {0x08, "Backspace"}, {0x09, "Tab"},        {0x0D, "Enter"}, {0x20, "Space"},
    {0x25, "←"},           {0x26, "↑"},         {0x27, "→"},          {0x28, "↓"},     {0xA0, "Left Shift"},
    {0xA1, "Right Shift"}, {0xA2, "Left Ctrl"}, {0xA3, "Right Ctrl"},
};

// The built-in layouts, action by action: the first and second input of each.
struct BuiltIn {
    // In each pair 0 means that the slot is unused. Where both are set either input serves, as
    // with RT and A for accelerate in the modern layout.
    std::array<PadSource, 2> classic;
    std::array<PadSource, 2> modern;
    std::array<std::uint16_t, 2> keyboard; // virtual keys: letters and digits are their characters
};
namespace ps = pad_source;
// clang-format off
constexpr BuiltIn built_in[action_count] = {
    // Classic (PS2)         Modern (triggers)        default keyboard
    {{ps::a, 0},             {ps::rt, ps::a},         {'Z', 0}},         // accelerate
    {{ps::x, 0},             {ps::lt, 0},             {'A', 0}},         // brake
    {{ps::dpad_left, 0},     {ps::dpad_left, 0},      {0x25, 0}},        // steer_left: left arrow
    {{ps::dpad_right, 0},    {ps::dpad_right, 0},     {0x27, 0}},        // steer_right: right arrow
    {{ps::rb, 0},            {ps::b, 0},              {'W', 0}},         // handbrake
    {{ps::b, 0},             {ps::ls, 0},             {'X', 0}},         // horn
    {{ps::y, 0},             {ps::y, 0},              {'S', 0}},         // view
    {{ps::lb, 0},            {ps::rs, 0},             {'Q', 0}},         // look_back
    {{ps::rs, 0},            {ps::x, 0},              {'E', 0}},         // boost
    {{ps::rt, 0},            {ps::rb, 0},             {'2', 0}},         // shift_up
    {{ps::lt, 0},            {ps::lb, 0},             {'1', 0}},         // shift_down
    {{ps::start, 0},         {ps::start, 0},          {0x0D, 0x20}},     // pause: Enter, Space
    {{ps::back, 0},          {ps::back, 0},           {0x08, 0xA1}},     // cycle_hud: Backspace, Right Shift
    {{ps::dpad_up, 0},       {ps::dpad_up, 0},        {0x26, 0}},        // menu_up: up arrow
    {{ps::dpad_down, 0},     {ps::dpad_down, 0},      {0x28, 0}},        // menu_down: down arrow
};
// clang-format on

template <typename Code> using Column = std::array<Code, 2> BuiltIn::*;

// One column of the built-in table as the matching half of a layout.
template <typename Code> std::array<std::array<Code, 2>, action_count> built_in_column(Column<Code> column) {
    std::array<std::array<Code, 2>, action_count> half{};
    // The column is a pointer to member, so this one loop serves the pad columns and the keyboard
    // column, with Code deduced from the argument.
    for (int i = 0; i < action_count; ++i)
        half[i] = built_in[i].*column;
    return half;
}

// "a" or "a,b" read as the C library would, each number clamped to 0..max.
std::array<int, 2> read_pair(std::string_view text, int max) {
    // With max 255, "7" gives {7, 0} and "-3,300" gives {0, 255}. For pads the clamp also keeps a
    // hand-edited number within pad_sources.
    std::size_t comma = text.find(',');
    int first = leading_number(text);
    int second = comma == std::string_view::npos ? 0 : leading_number(text.substr(comma + 1));
    return {std::clamp(first, 0, max), std::clamp(second, 0, max)};
}

template <typename Code, std::size_t N>
void read_section(const host::IniFile& ini, std::string_view section, int max,
                  std::array<std::array<Code, 2>, N>& bindings) {
    for (std::size_t i = 0; i < N; ++i) {
        std::string text = ini.get_string(section, action_defs[i].key);
        // An empty value keeps the action's built-in bindings.
        if (text.empty())
            continue;
        // A written 0 is not empty, so it unbinds the action instead of keeping the built-in
        // input.
        auto [first, second] = read_pair(text, max);
        bindings[i] = {static_cast<Code>(first), static_cast<Code>(second)};
    }
}

template <typename Code, std::size_t N>
void write_section(host::IniFile& ini, std::string_view section,
                   const std::array<std::array<Code, 2>, N>& bindings) {
    // Every action is written, even one that equals its built-in binding, so a later change to the
    // built-in layouts does not reach a saved custom one.
    for (std::size_t i = 0; i < N; ++i)
        ini.set(section, action_defs[i].key, format_binding_pair(bindings[i][0], bindings[i][1]));
}

} // namespace

// The first string of each row is also the action's key in the INI file; renaming it disconnects
// bindings already saved under the old name. The last number is a different single bit for each
// action. Rows follow the same order as built_in.
const std::array<ActionDef, action_count> action_defs = {{
    {"accelerate", "Accelerate", "✕", 0x4000},
    {"brake", "Brake / Reverse", "□", 0x8000},
    {"steer_left", "Steer left", "←", 0x0080},
    {"steer_right", "Steer right", "→", 0x0020},
    {"handbrake", "Handbrake", "R1", 0x0800},
    {"horn", "Horn / Siren", "○", 0x2000},
    {"view", "Change view", "△", 0x1000},
    {"look_back", "Look back", "L1", 0x0400},
    {"boost", "Speed boost", "R3", 0x0004},
    {"shift_up", "Shift up / Zone Zoom", "R2", 0x0200},
    {"shift_down", "Shift down / Zone Freeze", "L2", 0x0100},
    {"pause", "Pause", "Start", 0x0008},
    {"cycle_hud", "Cycle HUD", "Select", 0x0001},
    {"menu_up", "Menu up", "↑", 0x0010},
    {"menu_down", "Menu down", "↓", 0x0040},
}};

// The action must lie in 0 to action_count - 1, since the index is not checked; a negative one
// turns into a huge index in the cast.
std::string_view action_label(int action) {
    return action_defs[static_cast<std::size_t>(action)].label;
}
std::string_view action_glyph(int action) {
    return action_defs[static_cast<std::size_t>(action)].glyph;
}

// Built on the first call and kept until the program ends, so callers may hold the reference. Only
// the pad half is filled; the key half stays zero, and default_keyboard_layout does the reverse.
const BindingLayout& classic_layout() {
    static const BindingLayout layout{{}, built_in_column(&BuiltIn::classic)};
    return layout;
}

const BindingLayout& modern_layout() {
    static const BindingLayout layout{{}, built_in_column(&BuiltIn::modern)};
    return layout;
}

const BindingLayout& default_keyboard_layout() {
    static const BindingLayout layout{built_in_column(&BuiltIn::keyboard), {}};
    return layout;
}

Bindings load_bindings(const std::filesystem::path& path) {
    const host::IniFile ini(path);
    Bindings b;
    // Controller layout 0 is classic, 1 modern and 2 custom; keyboard layout 0 is built-in and 1
    // custom. A number out of range moves to the nearest end, so 7 selects custom, not classic.
    b.controller_layout = std::clamp(ini.get_int("graphics", "controller_layout", 0), 0, 2);
    b.keyboard_layout = std::clamp(ini.get_int("controls", "keyboard_layout", 0), 0, 1);
    // These must come before read_section, which leaves an entry untouched when its value is
    // empty.
    b.controller_custom = classic_layout();
    b.keyboard_custom = default_keyboard_layout();
    read_section(ini, controller_section, pad_source::count - 1, b.controller_custom.pads);
    read_section(ini, keyboard_section, 255, b.keyboard_custom.keys);
    return b;
}

void save_bindings(const std::filesystem::path& path, const Bindings& bindings) {
    host::IniFile ini(path);
    ini.set_int("graphics", "controller_layout", bindings.controller_layout);
    ini.set_int("controls", "keyboard_layout", bindings.keyboard_layout);
    // Both custom layouts are saved even while a built-in one is active, so they survive switching
    // away and back.
    write_section(ini, controller_section, bindings.controller_custom.pads);
    write_section(ini, keyboard_section, bindings.keyboard_custom.keys);
    ini.commit();
}

// {5, 0} becomes "5" and {5, 7} becomes "5,7". A first slot of 0 is still written, so {0, 7} keeps
// its places as "0,7", and {0, 0} becomes "0", which loads as unbound rather than as the built-in
// binding.
std::string format_binding_pair(unsigned a, unsigned b) {
    std::string text = std::to_string(a);
    if (b != 0)
        text += "," + std::to_string(b);
    return text;
}

// The result may refer into the bindings passed in, so it must not outlive them.
const BindingLayout& active_keyboard_layout(const Bindings& bindings) {
    return bindings.keyboard_layout == 1 ? bindings.keyboard_custom : default_keyboard_layout();
}

PadBindings active_pad_bindings(const Bindings& bindings) {
    switch (bindings.controller_layout) {
    case 1:
        return modern_layout().pads;
    case 2:
        return bindings.controller_custom.pads;
    // Catches 0 as well as numbers set in memory that never went through the clamp in
    // load_bindings.
    default:
        return classic_layout().pads;
    }
}

bool pad_source_pressed(const host::PadState& state, int source) {
    // Source 0 is never pressed, so callers can test both slots of a binding without checking
    // whether the second is used.
    if (source < 1 || source >= pad_source::count)
        return false;
    const PadSourceDef& d = pad_sources[source];
    switch (d.test) {
    case PadTest::never:
        return false;
    case PadTest::button:
        return (state.buttons & d.mask) != 0;
    case PadTest::trigger:
        return state.*d.trigger > trigger_threshold;
    case PadTest::below:
        return state.*d.axis < -stick_threshold;
    case PadTest::above:
        return state.*d.axis > stick_threshold;
    }
    return false;
}

// Reports a source only when it goes from released to pressed, so a button still held from opening
// a dialog is not captured. If several start together the lowest number wins: A and LT give A.
PadSource capture_pad_source(const host::PadState& current, const host::PadState& previous) {
    for (int source = 1; source < pad_source::count; ++source)
        if (pad_source_pressed(current, source) && !pad_source_pressed(previous, source))
            return static_cast<PadSource>(source);
    return pad_source::none;
}

std::string key_name(std::uint16_t virtual_key) {
    for (const KeyName& k : fixed_key_names)
        if (k.code == virtual_key)
            return std::string(k.name);
    // Virtual keys for digits and capital letters equal their character codes, so the code is its
    // own label. Other keys take the host's name, or a form such as "Key 255" when that is empty.
    if ((virtual_key >= '0' && virtual_key <= '9') || (virtual_key >= 'A' && virtual_key <= 'Z'))
        return std::string(1, static_cast<char>(virtual_key));
    std::string name = host::virtual_key_name(virtual_key);
    return name.empty() ? "Key " + std::to_string(virtual_key) : name;
}

std::string_view pad_source_name(int source) {
    return source >= 0 && source < pad_source::count ? pad_sources[source].name : "?";
}

} // namespace qor
