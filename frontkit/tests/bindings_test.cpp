/*
 * Checks the control bindings from the built-in tables through the settings file to live pad
 * input. The tables are compared by displayed names, by action index, and partly by raw codes. The
 * file cases write ini text or save a record, load it back and look at the clamped numbers and the
 * stored text. The last cases feed made-up pad states to the press and capture functions and check
 * the names of keys and inputs. Arrays of expected values are in action order, so a new or moved
 * action needs the same change in each of them.
 */
#include "frontkit/bindings.h"

#include "frontkit/localisation.h"
#include "frontkit/tests/ini_fixture.h"
#include "host/ini.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using host::testing::FileOp;

namespace {

// Supplies the ini path and the write function that the file cases use.
class ControlBindings : public IniFixture {};

// An action's two bindings as the controls page names them.
std::string pad_names(const std::array<qor::PadSource, 2>& p) {
    // A 0 in the second slot means no second binding and is left out: {1, 0} gives "A" and {1, 12}
    // gives "A, Start".
    std::string s(qor::pad_source_name(p[0]));
    return p[1] ? s + ", " + std::string(qor::pad_source_name(p[1])) : s;
}
std::string key_names(const std::array<std::uint16_t, 2>& k) {
    std::string s = qor::key_name(k[0]);
    return k[1] ? s + ", " + qor::key_name(k[1]) : s;
}

TEST_F(ControlBindings, TheBuiltInLayoutsAreTheDesignedOnes) {
    struct Row {
        const char* key;
        const char* classic;
        const char* modern;
        const char* keyboard;
    };
    // The position is the action's index. With fewer rows than actions the rest would be filled
    // with null pointers, so the table must grow with action_count.
    const Row rows[qor::action_count] = {
        {"accelerate", "A", "RT, A", "Z"},
        {"brake", "X", "LT", "A"},
        {"steer_left", "D-pad ←", "D-pad ←", "←"},
        {"steer_right", "D-pad →", "D-pad →", "→"},
        {"handbrake", "RB", "B", "W"},
        {"horn", "B", "LS", "X"},
        {"view", "Y", "Y", "S"},
        {"look_back", "LB", "RS", "Q"},
        {"boost", "RS", "X", "E"},
        {"shift_up", "RT", "RB", "2"},
        {"shift_down", "LT", "LB", "1"},
        {"pause", "Start", "Start", "Enter, Space"},
        {"cycle_hud", "Back", "Back", "Backspace, Right Shift"},
        {"menu_up", "D-pad ↑", "D-pad ↑", "↑"},
        {"menu_down", "D-pad ↓", "D-pad ↓", "↓"},
    };
    for (int i = 0; i < qor::action_count; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.key);
        EXPECT_EQ(qor::action_defs[i].key, r.key);
        EXPECT_EQ(pad_names(qor::classic_layout().pads[i]), r.classic);
        EXPECT_EQ(pad_names(qor::modern_layout().pads[i]), r.modern);
        EXPECT_EQ(key_names(qor::default_keyboard_layout().keys[i]), r.keyboard);
    }
    // Each layout fills only its own half.
    EXPECT_EQ(qor::classic_layout().keys, qor::KeyBindings{});
    // The pad layouts leave their keys empty and the keyboard layout its pads, so comparing with a
    // default-made half catches a binding put in the wrong one.
    EXPECT_EQ(qor::modern_layout().keys, qor::KeyBindings{});
    EXPECT_EQ(qor::default_keyboard_layout().pads, qor::PadBindings{});
    // Index 11 is pause. The raw codes are checked besides the names, because the names alone
    // would not notice a code and its name changing together.
    EXPECT_EQ(qor::default_keyboard_layout().keys[11], (std::array<std::uint16_t, 2>{0x0D, 0x20}));
}

TEST_F(ControlBindings, ActionsNameTheirConsoleButtons) {
    // One bit for each action, in the order of action_defs; no two actions share one.
    const std::uint32_t bits[] = {0x4000, 0x8000, 0x0080, 0x0020, 0x0800, 0x2000, 0x1000, 0x0400,
                                  0x0004, 0x0200, 0x0100, 0x0008, 0x0001, 0x0010, 0x0040};
    for (int i = 0; i < qor::action_count; ++i) {
        EXPECT_EQ(qor::action_defs[i].pad_bit, bits[i]) << i;
        // Labels are looked up as translation keys, so a label changed here but not in the map
        // would go untranslated.
        EXPECT_TRUE(qor::translation_map().contains(qor::action_label(i))) << qor::action_label(i);
    }
    EXPECT_EQ(qor::action_glyph(0), "✕");
    EXPECT_EQ(qor::action_glyph(12), "Select");
    EXPECT_EQ(qor::action_label(1), "Brake / Reverse");
}

TEST_F(ControlBindings, AMissingFileGivesTheBuiltInLayouts) {
    // Nothing has been written to the path in this case, so every value comes from the defaults.
    qor::Bindings b = qor::load_bindings(path);
    EXPECT_EQ(b.controller_layout, 0);
    EXPECT_EQ(b.keyboard_layout, 0);
    EXPECT_EQ(b.controller_custom, qor::classic_layout());
    EXPECT_EQ(b.keyboard_custom, qor::default_keyboard_layout());
}

TEST_F(ControlBindings, LoadedNumbersAreClamped) {
    struct Case {
        const char* text;
        std::array<std::uint8_t, 2> pads;
        std::array<std::uint16_t, 2> keys;
    };
    // Classic's A and the default Z stand where the value is empty.
    const Case cases[] = {
        {"8,1", {8, 1}, {8, 1}},    {"99", {24, 0}, {99, 0}},  {"-3", {0, 0}, {0, 0}},
        {"3,x", {3, 0}, {3, 0}},    {",5", {0, 5}, {0, 5}},    {"5,", {5, 0}, {5, 0}},
        {"300", {24, 0}, {255, 0}}, {"", {1, 0}, {0x5A, 0}},   {" 7 , 9", {7, 9}, {7, 9}},
        {"abc", {0, 0}, {0, 0}},    {"2,3,4", {2, 3}, {2, 3}}, {"65,300", {24, 24}, {65, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text goes into both sections to show their different upper limits: "65,300"
        // loads as 24, 24 for the pad and as 65, 255 for the keyboard.
        write(std::string("[controller_custom]\naccelerate=") + c.text +
              "\n[keyboard_custom]\naccelerate=" + c.text + "\n");
        qor::Bindings b = qor::load_bindings(path);
        EXPECT_EQ(b.controller_custom.pads[0], c.pads);
        EXPECT_EQ(b.keyboard_custom.keys[0], c.keys);
        // The file does not mention brake, which keeps its built-in binding: defaults are filled
        // in action by action, not for a whole section.
        EXPECT_EQ(b.controller_custom.pads[1], qor::classic_layout().pads[1]);
    }
    // The controller choice is held to 0..2 and the keyboard choice to 0..1, from both sides. Text
    // that is not a number counts as 0.
    const std::tuple<const char*, int, int> layouts[] = {
        {"[graphics]\ncontroller_layout=5\n[controls]\nkeyboard_layout=-1\n", 2, 0},
        {"[graphics]\ncontroller_layout=-1\n[controls]\nkeyboard_layout=3\n", 0, 1},
        {"[graphics]\ncontroller_layout=1\n[controls]\nkeyboard_layout=x\n", 1, 0},
    };
    for (auto [text, controller, keyboard] : layouts) {
        write(text);
        qor::Bindings b = qor::load_bindings(path);
        EXPECT_EQ(b.controller_layout, controller) << text;
        EXPECT_EQ(b.keyboard_layout, keyboard) << text;
    }
}

TEST_F(ControlBindings, EveryActionRoundTripsThroughTheFile) {
    // The renderer key stands in for settings owned by other code, which saving the bindings must
    // leave alone.
    write("[graphics]\nrenderer=0\n; mine\n");
    qor::Bindings b;
    b.controller_layout = 2;
    b.keyboard_layout = 1;
    for (int i = 0; i < qor::action_count; ++i) {
        // Gives the actions different values, with an empty second slot wherever i is a multiple
        // of 3. Action 1 gets 23 and 1, action 3 gets 21 and nothing.
        b.controller_custom.pads[i] = {static_cast<qor::PadSource>(24 - i),
                                       static_cast<qor::PadSource>(i % 3 ? i : 0)};
        // The largest second code is 14 * 17 = 238, so it stays below the 255 limit and loading
        // does not alter it.
        b.keyboard_custom.keys[i] = {static_cast<std::uint16_t>(0x41 + i),
                                     static_cast<std::uint16_t>(i * 17)};
    }
    host::testing::clear_failures();
    qor::save_bindings(path, b);
    // One rename means that the choices and both tables reach the file in a single replace, so a
    // reader never finds half of them.
    EXPECT_EQ(host::testing::call_count(FileOp::rename), 1u);
    qor::Bindings back = qor::load_bindings(path);
    EXPECT_EQ(back.controller_layout, 2);
    EXPECT_EQ(back.keyboard_layout, 1);
    EXPECT_EQ(back.controller_custom.pads, b.controller_custom.pads);
    EXPECT_EQ(back.keyboard_custom.keys, b.keyboard_custom.keys);

    host::IniFile ini(path);
    // The stored text is read directly, because a mistake made alike in saving and loading would
    // still survive the round trip above.
    EXPECT_EQ(ini.get_string("graphics", "renderer"), "0");
    EXPECT_EQ(ini.get_string("graphics", "controller_layout"), "2");
    EXPECT_EQ(ini.get_string("controller_custom", "accelerate"), "24");
    EXPECT_EQ(ini.get_string("controller_custom", "brake"), "23,1");
    // The last action, index 14: 0x41 + 14 is 79 and 14 * 17 is 238.
    EXPECT_EQ(ini.get_string("keyboard_custom", "menu_down"), "79,238");
}

TEST_F(ControlBindings, BindingPairsAreWrittenWithoutSpaces) {
    // An empty second slot is dropped, but an empty first one is kept as 0 so that the 7 stays in
    // second place. Two empty slots give "0" and not an empty text, which would load as the
    // built-in binding.
    const std::tuple<unsigned, unsigned, const char*> cases[] = {
        {5, 0, "5"}, {0, 7, "0,7"}, {8, 1, "8,1"}, {0, 0, "0"}, {255, 160, "255,160"}};
    for (auto [a, b, text] : cases)
        EXPECT_EQ(qor::format_binding_pair(a, b), text);
}

TEST_F(ControlBindings, TheActiveLayoutsFollowTheChoices) {
    qor::Bindings b;
    // Y is not the accelerate binding of either built-in layout, so returning the wrong table
    // cannot go unnoticed.
    b.controller_custom.pads[0] = {qor::pad_source::y, 0};
    b.keyboard_custom.keys[0] = {'K', 0};
    const std::pair<int, const qor::PadBindings*> controllers[] = {
        {0, &qor::classic_layout().pads}, {1, &qor::modern_layout().pads}, {2, &b.controller_custom.pads}};
    for (auto [layout, pads] : controllers) {
        b.controller_layout = layout;
        EXPECT_EQ(qor::active_pad_bindings(b), *pads) << layout;
    }
    // Addresses are compared here: the built-in layout itself is returned, not a copy.
    EXPECT_EQ(&qor::active_keyboard_layout(b), &qor::default_keyboard_layout());
    b.keyboard_layout = 1;
    EXPECT_EQ(qor::active_keyboard_layout(b).keys[0][0], 'K');
}

TEST_F(ControlBindings, PadInputsAreDownBeyondTheirThresholds) {
    struct Case {
        host::PadState state;
        int source;
        bool down;
    };
    // The initialisers follow the field order of PadState: buttons, left and right trigger, then x
    // and y of the left and the right stick.
    auto buttons = [](std::uint16_t mask) { return host::PadState{mask}; };
    auto triggers = [](std::uint8_t left, std::uint8_t right) { return host::PadState{0, left, right}; };
    auto sticks = [](std::int16_t lx, std::int16_t ly, std::int16_t rx, std::int16_t ry) {
        return host::PadState{0, 0, 0, lx, ly, rx, ry};
    };
    // Thresholds are exclusive: a trigger at 100 is up and at 101 down, a stick at 16000 is up and
    // at 16001 down. The mask 0xEFFF sets every button but A, so source 1 must stay up. Sources 0,
    // 25 and -1 name no input and are never down, whatever is held.
    const Case cases[] = {
        {buttons(0x1000), 1, true},           {buttons(0x2000), 2, true},
        {buttons(0x4000), 3, true},           {buttons(0x8000), 4, true},
        {buttons(0x0100), 5, true},           {buttons(0x0200), 6, true},
        {buttons(0x0040), 9, true},           {buttons(0x0080), 10, true},
        {buttons(0x0020), 11, true},          {buttons(0x0010), 12, true},
        {buttons(0x0001), 13, true},          {buttons(0x0002), 14, true},
        {buttons(0x0004), 15, true},          {buttons(0x0008), 16, true},
        {buttons(0xEFFF), 1, false},          {triggers(100, 0), 7, false},
        {triggers(101, 0), 7, true},          {triggers(0, 100), 8, false},
        {triggers(0, 255), 8, true},          {triggers(255, 0), 8, false},
        {sticks(-16000, 0, 0, 0), 17, false}, {sticks(-16001, 0, 0, 0), 17, true},
        {sticks(16000, 0, 0, 0), 18, false},  {sticks(16001, 0, 0, 0), 18, true},
        {sticks(0, 16001, 0, 0), 19, true},   {sticks(0, -16001, 0, 0), 20, true},
        {sticks(0, 16001, 0, 0), 20, false},  {sticks(0, 0, -32768, 0), 21, true},
        {sticks(0, 0, 32767, 0), 22, true},   {sticks(0, 0, 0, 16000), 23, false},
        {sticks(0, 0, 0, 16001), 23, true},   {sticks(0, 0, 0, -16001), 24, true},
        {buttons(0xFFFF), 0, false},          {buttons(0xFFFF), 25, false},
        {buttons(0xFFFF), -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor::pad_source_pressed(c.state, c.source), c.down) << "source " << c.source;
}

TEST_F(ControlBindings, CaptureReportsOnlyNewPresses) {
    const host::PadState idle{};
    const host::PadState both_triggers{0, 200, 200};
    // The first argument is the current state, the second the previous one. When two inputs go
    // down together, the lower source number wins, here the left trigger.
    EXPECT_EQ(qor::capture_pad_source(both_triggers, idle), qor::pad_source::lt);
    EXPECT_EQ(qor::capture_pad_source(both_triggers, both_triggers), qor::pad_source::none);
    // The left trigger was already held, so only the right one counts as new.
    EXPECT_EQ(qor::capture_pad_source(both_triggers, host::PadState{0, 200, 0}), qor::pad_source::rt);
    EXPECT_EQ(qor::capture_pad_source(host::PadState{host::pad_a | host::pad_b}, host::PadState{host::pad_a}),
              qor::pad_source::b);
    // Letting go is not a press.
    EXPECT_EQ(qor::capture_pad_source(idle, both_triggers), qor::pad_source::none);
    // All four values sit exactly on their thresholds, so none counts as pressed.
    EXPECT_EQ(qor::capture_pad_source(host::PadState{0, 100, 100, 16000, -16000}, idle),
              qor::pad_source::none);
    EXPECT_EQ(qor::capture_pad_source(host::PadState{0, 0, 0, 0, 0, 0, -20000}, idle),
              qor::pad_source::right_stick_down);
}

TEST_F(ControlBindings, KeysAndPadInputsHaveNames) {
    // Codes without a name show their number in decimal: 0x3A, just after the digit 9, gives "Key
    // 58". Code 0 is an empty slot and gives a dash.
    const std::pair<std::uint16_t, const char*> keys[] = {
        {0x00, "-"},
        {0x08, "Backspace"},
        {0x09, "Tab"},
        {0x0D, "Enter"},
        {0x20, "Space"},
        {0x25, "←"},
        {0x26, "↑"},
        {0x27, "→"},
        {0x28, "↓"},
        {0xA0, "Left Shift"},
        {0xA1, "Right Shift"},
        {0xA2, "Left Ctrl"},
        {0xA3, "Right Ctrl"},
        {'A', "A"},
        {'Z', "Z"},
        {'0', "0"},
        {'9', "9"},
        {0x70, "F1"},
        {0x2E, "Delete"},
        {255, "Key 255"},
        {0x07, "Key 7"},
        {0x3A, "Key 58"},
        {0x5E, "Key 94"},
    };
    for (auto [code, name] : keys)
        EXPECT_EQ(qor::key_name(code), name) << code;
    // An empty slot gives a dash, while numbers outside 0..24 give a question mark, so a bad value
    // looks different from no binding.
    const std::pair<int, const char*> pads[] = {{0, "-"},        {1, "A"},     {7, "LT"},    {12, "Start"},
                                                {13, "D-pad ↑"}, {17, "LS ←"}, {24, "RS ↓"}, {25, "?"},
                                                {-1, "?"},       {255, "?"}};
    for (auto [code, name] : pads)
        EXPECT_EQ(qor::pad_source_name(code), name) << code;
}

} // namespace
