// Focus and input over synthetic item lists: navigation, keys, the capture, the mouse and the controller.
#include "launcher/focus.h"

#include "frontkit/localisation.h"
#include "host/tests/temp_folder.h"
#include "launcher/actions.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using qor::FocusItem;

// The navigation column and the Play page with its error block: Play (row 0), Settings and Game Folder
// (row 1), Open Log and Report a Problem (row 2).
std::vector<FocusItem> play_page_items() {
    std::vector<FocusItem> items;
    for (int i = 0; i < 7; ++i)
        items.push_back({100 + i, 18, 146.0f + 50 * i, 240, 44, i, -1, false});
    items.push_back({1, 304, 166, 600, 96, 0, 0, false});
    items.push_back({2, 304, 276, 290, 44, 1, 0, false});
    items.push_back({3, 614, 276, 290, 44, 1, 1, false});
    items.push_back({4, 724, 498, 220, 40, 2, 0, false});
    items.push_back({5, 960, 498, 250, 40, 2, 1, false});
    return items;
}

class Focus : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_focus");
        qor::reset_launcher_state();
        qor::LauncherState& s = qor::launcher_state();
        s.paths.root = root;
        s.settings_path = root / "qornative.ini";
        s.focus_items = play_page_items();
    }
    void TearDown() override {
        qor::testing::use_pad({});
        qor::testing::use_clock({});
        qor::reset_launcher_state();
        fs::remove_all(root);
    }
    void focus(int id, bool in_nav) {
        qor::LauncherState& s = qor::launcher_state();
        s.focus_id = id;
        s.focus_in_nav = in_nav;
    }
    fs::path root;
};

} // namespace

// Moves between the column and the page, within the page by rows and columns, and up and down the column
// (which switches the page at once).
TEST_F(Focus, NavigationMovesWithinAZoneAndBetweenTheZones) {
    struct Case {
        int from;
        int command;
        int to;
        bool in_nav;
        int page;
    };
    const Case cases[] = {
        {2, qor::nav_left, 100, true, 0}, // the leftmost item of the page: its navigation button
        {1, qor::nav_left, 100, true, 0},
        {3, qor::nav_left, 2, false, 0},
        {2, qor::nav_right, 3, false, 0},
        {3, qor::nav_right, 3, false, 0},    // nothing further right
        {100, qor::nav_right, -1, false, 0}, // into the page; the repair picks its first item
        {100, qor::nav_left, 100, true, 0},
        {100, qor::nav_down, 101, true, 1},
        {100, qor::nav_up, 100, true, 0}, // nothing above the first button
        {1, qor::nav_down, 2, false, 0},
        {2, qor::nav_down, 4, false, 0}, // Settings down reaches the error block
        {3, qor::nav_down, 4, false, 0}, // and so does Game Folder (the nearer x of row 2)
        {5, qor::nav_up, 3, false, 0},
        {4, qor::nav_up, 3, false, 0}, // the nearer x of row 1
        {1, qor::nav_up, 1, false, 0},
    };
    for (const Case& c : cases) {
        qor::LauncherState& s = qor::launcher_state();
        s.page = 0;
        focus(c.from, c.from >= 100);
        qor::nav_command(c.command);
        EXPECT_EQ(s.focus_id, c.to) << c.from << " command " << c.command;
        EXPECT_EQ(s.focus_in_nav, c.in_nav) << c.from << " command " << c.command;
        EXPECT_EQ(s.page, c.page) << c.from << " command " << c.command;
    }
}

// Of two candidates at the same cost the one registered first wins, whichever it is.
TEST_F(Focus, EqualCostsPickTheFirstRegistered) {
    qor::LauncherState& s = qor::launcher_state();
    const FocusItem from{7, 200, 0, 10, 10, 0, 0, false};
    const FocusItem left{8, 100, 50, 10, 10, 1, 0, false};
    const FocusItem right{9, 300, 50, 10, 10, 1, 1, false};
    for (const auto& list : {std::vector{from, left, right}, std::vector{from, right, left}}) {
        s.focus_items = list;
        focus(7, false);
        qor::navigate(1, 0);
        EXPECT_EQ(s.focus_id, list[1].id);
    }
}

// The focus keeps its id across a repaint; when its item is gone it moves to the first item of its zone.
TEST_F(Focus, TheFocusSurvivesARepaintAndIsRepairedWhenItsItemGoes) {
    qor::LauncherState& s = qor::launcher_state();
    struct Case {
        int focus;
        bool in_nav;
        int after;
        bool dirty;
    };
    const Case cases[] = {
        {3, false, 3, false}, {42, false, 1, true}, {-1, true, 100, true}, {-1, false, 1, true}};
    for (const Case& c : cases) {
        focus(c.focus, c.in_nav);
        s.dirty = false;
        qor::repair_focus();
        EXPECT_EQ(s.focus_id, c.after) << c.focus;
        EXPECT_EQ(s.dirty, c.dirty) << c.focus;
    }
    s.focus_items.clear();
    focus(3, false);
    qor::repair_focus();
    EXPECT_EQ(s.focus_id, -1) << "no item of the zone";
    s.dirty = false;
    qor::repair_focus();
    EXPECT_FALSE(s.dirty) << "a page without items is not painted again and again";
}

// The keys and what they do; Shift, Ctrl and other keys do nothing outside a capture.
TEST_F(Focus, KeysMapToTheirCommands) {
    struct Case {
        std::uint16_t key;
        int from;
        int to;
        bool in_nav;
        int page;
    };
    const Case cases[] = {
        {0x1B, 2, 100, true, 0},   {0x08, 3, 100, true, 0}, {0x0D, 100, -1, false, 0},
        {0x20, 100, -1, false, 0}, {0x0D, 2, -1, false, 1}, {0x20, 2, -1, false, 1},
        {0x26, 2, 1, false, 0},    {0x28, 1, 2, false, 0},  {0x25, 3, 2, false, 0},
        {0x27, 2, 3, false, 0},    {0x09, 2, -1, false, 1}, {0x22, 2, -1, false, 1},
        {0x21, 2, -1, false, 6},   {0x41, 2, 2, false, 0},  {0xA0, 2, 2, false, 0},
        {0xA2, 2, 2, false, 0},    {0x2E, 2, 2, false, 0},
    };
    for (const Case& c : cases) {
        qor::LauncherState& s = qor::launcher_state();
        s.page = 0;
        focus(c.from, c.from >= 100);
        qor::on_key_down(c.key);
        EXPECT_EQ(s.focus_id, c.to) << "key " << c.key;
        EXPECT_EQ(s.focus_in_nav, c.in_nav) << "key " << c.key;
        EXPECT_EQ(s.page, c.page) << "key " << c.key;
    }
}

// A keyboard capture stores the next key's code AND 0xFF (Enter, Space, Tab, the arrows, Left Shift as
// host/keys gives it), Delete clears the slot, Escape leaves it; the first change makes the keyboard
// layout custom from the default one, and qornative.ini has it at once.
TEST_F(Focus, AKeyboardCaptureStoresTheNextKey) {
    struct Case {
        std::uint16_t key;
        std::uint16_t stored;
    };
    const Case cases[] = {{0x0D, 0x0D}, {0x20, 0x20}, {0x09, 0x09}, {0x25, 0x25}, {0x26, 0x26},
                          {0x27, 0x27}, {0x28, 0x28}, {0xA0, 0xA0}, {0x2E, 0}};
    qor::LauncherState& s = qor::launcher_state();
    for (const Case& c : cases) {
        s.capture_row = 3;
        s.capture_slot = 1;
        s.capture_pad = false;
        focus(2, false);
        qor::on_key_down(c.key);
        EXPECT_EQ(s.capture_row, -1) << c.key;
        EXPECT_EQ(s.focus_id, 2) << c.key << ": the key does nothing else";
        EXPECT_EQ(s.bindings.keyboard_layout, 1);
        EXPECT_EQ(s.bindings.keyboard_custom.keys[3][1], c.stored) << c.key;
        EXPECT_EQ(qor::load_bindings(s.settings_path).keyboard_custom.keys[3][1],
                  s.bindings.keyboard_custom.keys[3][1]);
    }
    s.bindings.keyboard_custom.keys[3][1] = 0x41;
    s.capture_row = 3;
    qor::on_key_down(0x1B);
    EXPECT_EQ(s.bindings.keyboard_custom.keys[3][1], 0x41) << "Escape leaves the binding";
    EXPECT_EQ(s.capture_row, -1);

    // During a controller capture keys work as usual, and Escape cancels it.
    s.capture_row = 3;
    s.capture_pad = true;
    focus(1, false);
    qor::on_key_down(0x28);
    EXPECT_EQ(s.focus_id, 2);
    EXPECT_EQ(s.capture_row, 3);
    qor::on_key_down(0x1B);
    EXPECT_EQ(s.capture_row, -1);
    EXPECT_EQ(s.focus_id, 2) << "the Escape only cancelled the capture";
}

// A click on the left 55 % of a choice steps it back, on the rest forwards; hover only moves the focus.
TEST_F(Focus, AClickOnAChoiceStepsByItsSide) {
    qor::LauncherState& s = qor::launcher_state();
    s.focus_items = {{10, 300, 100, 100, 40, 0, 0, true}};
    s.settings.resolution = 3;
    const std::pair<float, int> clicks[] = {{354, 2}, {356, 3}, {300, 2}, {399.5f, 3}, {400, 3}};
    for (auto [x, resolution] : clicks) {
        qor::pointer_event(x, 120, true);
        EXPECT_EQ(s.settings.resolution, resolution) << x;
    }
    focus(-1, true);
    qor::pointer_event(310, 120, false);
    EXPECT_EQ(s.focus_id, 10);
    EXPECT_FALSE(s.focus_in_nav);
    EXPECT_EQ(s.settings.resolution, 3);
}

// Held directions repeat after 0.38 s and then every 0.11 s: at the 33 ms tick the moves come at ticks 0,
// 12, 16, 20 ...
TEST_F(Focus, AHeldDirectionRepeatsAfterAPause) {
    qor::LauncherState& s = qor::launcher_state();
    s.focus_items.clear();
    for (int i = 0; i < 40; ++i)
        s.focus_items.push_back({i + 1, 304, 10.0f * i, 100, 10, i, 0, false});
    focus(1, false);
    double clock = 0;
    qor::testing::use_clock([&] { return clock; });
    qor::testing::use_pad([](host::PadState& p) {
        p = {};
        p.buttons = host::pad_dpad_down;
        return true;
    });
    std::vector<int> moves;
    for (int tick = 0; tick < 30; ++tick) {
        clock = tick * 0.033;
        const int before = s.focus_id;
        qor::poll_gamepad();
        if (s.focus_id != before)
            moves.push_back(tick);
    }
    EXPECT_EQ(moves, (std::vector<int>{0, 12, 16, 20, 24, 28}));
}

// The buttons: the left stick as the D-pad, A, B, LB, RB and START.
TEST_F(Focus, ControllerButtonsDispatchTheirCommands) {
    struct Case {
        std::uint16_t buttons;
        std::int16_t thumb_ly;
        int from;
        int to;
        int page;
        bool pending;
    };
    const Case cases[] = {
        {0, -20000, 1, 2, 0, false},
        {host::pad_a, 0, 100, -1, 0, false},
        {host::pad_b, 0, 3, 100, 0, false},
        {host::pad_left_shoulder, 0, 2, -1, 6, false},
        {host::pad_right_shoulder, 0, 2, -1, 1, false},
        {host::pad_start, 0, 2, -1, 0, true},
    };
    qor::LauncherState& s = qor::launcher_state();
    for (const Case& c : cases) {
        s.focus_items = play_page_items();
        s.page = 0;
        s.prepare_status = qor::prepare_checking;
        s.play_pending = false;
        focus(c.from, c.from >= 100);
        host::PadState state;
        qor::testing::use_pad([&state](host::PadState& p) {
            p = state;
            return true;
        });
        qor::poll_gamepad(); // nothing held
        state.buttons = c.buttons;
        state.thumb_ly = c.thumb_ly;
        qor::poll_gamepad();
        EXPECT_EQ(s.focus_id, c.to) << c.buttons;
        EXPECT_EQ(s.page, c.page) << c.buttons;
        EXPECT_EQ(s.play_pending, c.pending) << c.buttons;
    }
}

// A button that ends a controller capture is no press of its own at the next poll, and input goes on
// after it is released.
TEST_F(Focus, AButtonHeldWhenItsCaptureEndsDoesNotActivate) {
    qor::LauncherState& s = qor::launcher_state();
    focus(2, false);
    host::PadState state;
    qor::testing::use_pad([&state](host::PadState& p) {
        p = state;
        return true;
    });
    s.capture_row = 2;
    s.capture_slot = 0;
    s.capture_pad = true;
    s.capture_started = qor::now_seconds();
    state.buttons = host::pad_a;
    qor::poll_gamepad();
    EXPECT_EQ(s.capture_row, -1);
    EXPECT_EQ(s.bindings.controller_layout, 2);
    EXPECT_EQ(s.bindings.controller_custom.pads[2][0], qor::pad_source::a);
    EXPECT_EQ(s.toast_text, "Now using your custom controller layout - Restore Defaults goes back");
    qor::poll_gamepad();
    EXPECT_EQ(s.page, 0) << "A still held: Settings is not activated";
    state.buttons = 0;
    qor::poll_gamepad();
    state.buttons = host::pad_a;
    qor::poll_gamepad();
    EXPECT_EQ(s.page, 1);
}

// A controller capture ends after 6 s with a controller and without one (never connected, unplugged, or
// the window not in front); the hint bar follows the connection at the next poll.
TEST_F(Focus, AControllerCaptureTimesOutAfterSixSecondsEvenWithoutAController) {
    qor::LauncherState& s = qor::launcher_state();
    double clock = 100;
    qor::testing::use_clock([&] { return clock; });
    struct Case {
        bool connected;
        bool foreground;
    };
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
        qor::testing::use_pad(
            [c](host::PadState& p) {
                p = {};
                return c.connected;
            },
            c.foreground);
        s.capture_row = 4;
        s.capture_pad = true;
        s.capture_started = 100;
        s.dirty = false;
        clock = 105.9;
        qor::poll_gamepad();
        EXPECT_EQ(s.capture_row, 4) << c.connected << c.foreground;
        EXPECT_EQ(s.pad_connected, c.connected);
        clock = 106.1;
        qor::poll_gamepad();
        EXPECT_EQ(s.capture_row, -1) << c.connected << c.foreground;
        EXPECT_TRUE(s.dirty);
    }
    s.capture_row = -1;
    for (const bool connected : {false, true}) {
        qor::testing::use_pad([connected](host::PadState&) { return connected; });
        s.dirty = false;
        qor::poll_gamepad();
        EXPECT_EQ(s.pad_connected, connected);
        EXPECT_TRUE(s.dirty) << "the hint bar switches between the keyboard's and the controller's hints";
    }
}
