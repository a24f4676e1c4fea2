/*
 * Drives the host input code one refresh at a time and checks the emulated controller: its
 * active-low button word, stick bytes, pressures, guest RAM frames and log lines. The fake sources
 * read the globals for the controller and the held keys, so a test sets those, calls refresh() and
 * then looks at pad_state or at what the recording window received. This state and the runtime's
 * switches outlive a test, so the fixture resets the one before each test and the other after it.
 * The SDL fixture at the end puts the host's own sources back and feeds them virtual controllers,
 * whose changes arrive with a delay.
 */
#include "host/tests/virtual_pad.h"
#include "native/base/clock.h"
#include "native/base/guest_memory.h"
#include "native/base/switches.h"
#include "native/input/host_input.h"
#include "native/iop/hooks.h"
#include "native/iop/pad_server.h"
#include "native/tests/output_lines.h"
#include "native/tests/recording_gs.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace qor {
namespace {

// Masks of the pad's button word. The bit number of a mask is also the index into the pressure
// bytes: Cross 0x4000 is bit 14, so its pressure is pressure[14], and Start 0x0008 is bit 3, so
// pressure[3].
constexpr std::uint16_t cross = 0x4000, square = 0x8000, left = 0x0080, right = 0x0020, start = 0x0008,
                        triangle = 0x1000;
constexpr std::uint16_t vk_left = 0x25, vk_right = 0x27, vk_x = 0x58;

// What the host shows: controller 0 and the keys held.
host::PadState host_pad;
// The fake sources in SetUp read these on each poll, so a change made between two refreshes takes
// effect at the next one.
bool pad_connected = false;
std::set<std::uint16_t> keys_down;

// Accelerate (Cross) on RT and A, brake (Square) on the left stick's down, steer left and right (Left,
// Right) on the right stick; the keyboard steers with the arrows and accelerates with X.
Bindings test_bindings() {
    Bindings b;
    // Layout 2 selects the custom controller bindings filled in below. Index 0 of a custom table
    // is Cross, 1 Square, 2 Left and 3 Right, with two slots per action. X sits in the second slot
    // and the arrows in the first, so both slots get tested.
    b.controller_layout = 2;
    b.keyboard_layout = 1;
    b.controller_custom.pads[0] = {pad_source::rt, pad_source::back};
    b.controller_custom.pads[1] = {pad_source::left_stick_down, 0};
    b.controller_custom.pads[2] = {pad_source::right_stick_left, 0};
    b.controller_custom.pads[3] = {pad_source::right_stick_right, 0};
    b.keyboard_custom.keys[0] = {0, vk_x};
    b.keyboard_custom.keys[2] = {vk_left, 0};
    b.keyboard_custom.keys[3] = {vk_right, 0};
    return b;
}

class HostInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, so that the fake sources and the bindings set below it stay in
        // force for the test.
        testing::reset_run(nullptr);
        host_pad = {};
        pad_connected = false;
        keys_down.clear();
        testing::set_input_sources({[](host::PadState& s) {
                                        // A disconnected controller hands back a cleared state, so
                                        // values a test left in host_pad cannot press anything
                                        // while pad_connected is false.
                                        s = pad_connected ? host_pad : host::PadState{};
                                        return pad_connected;
                                    },
                                    [](std::uint16_t vk) { return keys_down.count(vk) != 0; }});
        testing::set_bindings(test_bindings());
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a switch left set would reach the tests
        // that follow. A test that sets a further switch needs its name added to this list, and
        // the variables must be gone before the switches are read again.
        for (const char* name : {"QOR_PRESS", "QOR_PRESS_PRESSURE", "QOR_FAST_BOOT"})
            ::unsetenv(name);
        read_runtime_switches();
    }
    // Sets switches as the runtime reads them at start-up.
    static void switches(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (auto [name, value] : values)
            ::setenv(name, value, 1);
        read_runtime_switches();
        // Resetting the input goes back to the host's own sources, so sources and bindings have to
        // be set after it. The ones set here report no controller and no key, which leaves the
        // script and the fast boot as the sources of presses.
        testing::reset_input();
        testing::set_input_sources(
            {[](host::PadState&) { return false; }, [](std::uint16_t) { return false; }});
        testing::set_bindings(test_bindings());
    }
    // One refresh of host input at the given refresh count; the log lines it wrote.
    std::vector<std::string> refresh(std::uint64_t at) {
        // The count is set directly, so a test can jump to a moment or go back without running the
        // refreshes between. 60 refreshes make one second of the script's time.
        refresh_count = at;
        ::testing::internal::CaptureStdout();
        refresh_input();
        return testing::lines_of(::testing::internal::GetCapturedStdout());
    }
    std::vector<std::string> refresh() { return refresh(refresh_count + 1); }
    // The button word is active low, with a 0 bit for a held button; inverting it lets the tests
    // compare with plain masks.
    static std::uint16_t pressed() { return static_cast<std::uint16_t>(~pad_state.buttons); }

    testing::RecordingGs gs;
};

TEST(HostInputValues, PadSourceValuesAndTheirThresholds) {
    struct Case {
        int source;
        host::PadState state;
        int value;
    };
    // Stick values fit a scale that starts at the dead zone: (v - 7000) * 255 / 25767, rounded
    // down. For 11142 this is 4142 * 255 / 25767 = 40.99, so 40, and for 11143 it just reaches 41,
    // the first value that counts as a press. A push the other way gives 0, as does an unknown
    // source such as 99.
    const Case cases[] = {
        {pad_source::lt, {.left_trigger = 41}, 41},
        {pad_source::rt, {.right_trigger = 200}, 200},
        {pad_source::left_stick_right, {.thumb_lx = 7000}, 0},
        {pad_source::left_stick_right, {.thumb_lx = 11142}, 40},
        {pad_source::left_stick_right, {.thumb_lx = 11143}, 41},
        {pad_source::left_stick_right, {.thumb_lx = 32767}, 255},
        {pad_source::left_stick_left, {.thumb_lx = -11143}, 41},
        {pad_source::left_stick_left, {.thumb_lx = -32768}, 255},
        {pad_source::left_stick_left, {.thumb_lx = 32767}, 0},
        {pad_source::left_stick_up, {.thumb_ly = 11143}, 41},
        {pad_source::left_stick_down, {.thumb_ly = -11143}, 41},
        {pad_source::right_stick_left, {.thumb_rx = -20000}, 128},
        {pad_source::right_stick_right, {.thumb_rx = 20000}, 128},
        {pad_source::right_stick_up, {.thumb_ry = 20000}, 128},
        {pad_source::right_stick_down, {.thumb_ry = -20000}, 128},
        {pad_source::a, {.buttons = host::pad_a}, 255},
        {pad_source::a, {.buttons = host::pad_b}, 0},
        {pad_source::none, {.buttons = 0xFFFF}, 0},
        {99, {.buttons = 0xFFFF}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pad_source_value(c.state, c.source), c.value) << c.source << " " << c.state.thumb_lx;
}

TEST(HostInputValues, PressButtonRaisesPressureByBitNumber) {
    std::uint16_t mask = 0;
    std::uint8_t pressure[16]{};
    // The second press of action 12 is weaker, so its pressure stays at 30: the greater value is
    // kept. Actions 15 and -1 lie outside the table and change neither the mask nor the pressures,
    // which leaves bits 0 and 14, or 0x4001.
    press_button(&mask, pressure, 12, 30); // cycle_hud: Select, bit 0
    press_button(&mask, pressure, 12, 20);
    press_button(&mask, pressure, 0, 90); // accelerate: Cross, bit 14
    press_button(&mask, pressure, 15, 255);
    press_button(&mask, pressure, -1, 255);
    EXPECT_EQ(mask, 0x4001);
    EXPECT_EQ(pressure[0], 30);
    EXPECT_EQ(pressure[14], 90);
    EXPECT_EQ(action_pad_bit(15), 0);
    EXPECT_EQ(action_pad_bit(14), 0x0040);
}

TEST(HostInputValues, ControllerLayoutIndexIsClampedAndExchanged) {
    testing::reset_input();
    // Each call returns the index that was set before it. After the reset that is -1; -5 is then
    // stored as 0, which the next call returns, and 7 is stored as 2, which the third call
    // returns.
    EXPECT_EQ(set_controller_layout_index(-5), -1);
    EXPECT_EQ(set_controller_layout_index(7), 0);
    EXPECT_EQ(set_controller_layout_index(1), 2);
    testing::reset_input();
}

TEST_F(HostInputTest, ControllerBindingsSticksAndPressures) {
    pad_connected = true;
    struct Case {
        host::PadState state;
        std::uint16_t mask;
        std::array<std::uint8_t, 4> analog;
        std::uint8_t cross_pressure;
    };
    // The analog bytes are right x, right y, left x, left y. An x byte is (v + 32768) >> 8, so
    // 7001 gives 39769 >> 8 = 155, a jump from the centre 0x7F because the byte spans the stick's
    // whole range. A y byte is 255 minus that, so full up is 0. The pressure of a button that is
    // not held reads 0xFF, hence that value in the rows without Cross.
    const Case cases[] = {
        // A stick exactly at the dead zone leaves its byte centred.
        {{.thumb_lx = 7000, .thumb_ly = -7000, .thumb_rx = 7000, .thumb_ry = -7000},
         0,
         {0x7F, 0x7F, 0x7F, 0x7F},
         0xFF},
        {{.thumb_lx = 7001}, 0, {0x7F, 0x7F, 155, 0x7F}, 0xFF},
        {{.thumb_ly = 32767}, 0, {0x7F, 0x7F, 0x7F, 0}, 0xFF},
        {{.thumb_ly = -32768}, square, {0x7F, 0x7F, 0x7F, 255}, 0xFF},
        {{.thumb_rx = -32768, .thumb_ry = 32767}, left, {0, 0, 0x7F, 0x7F}, 0xFF},
        // A trigger acts from 41 on, with its byte as the pressure.
        {{.right_trigger = 40}, 0, {0x7F, 0x7F, 0x7F, 0x7F}, 0xFF},
        {{.right_trigger = 41}, cross, {0x7F, 0x7F, 0x7F, 0x7F}, 41},
        // Of two inputs of one action, the stronger sets the pressure.
        {{.buttons = host::pad_back, .right_trigger = 41}, cross, {0x7F, 0x7F, 0x7F, 0x7F}, 0xFF},
    };
    for (const Case& c : cases) {
        host_pad = c.state;
        refresh();
        EXPECT_EQ(pressed(), c.mask) << c.state.thumb_lx << " " << c.state.thumb_ly;
        EXPECT_EQ(pad_state.analog, c.analog) << c.state.thumb_lx << " " << c.state.thumb_ly;
        EXPECT_EQ(pad_state.pressure[14], c.cross_pressure);
    }
    EXPECT_EQ(gs.posted_edges.back(), cross);
}

TEST_F(HostInputTest, KeyboardCountsOnlyWithFocusTheControllerAlways) {
    keys_down = {vk_left, vk_right, vk_x};
    pad_connected = true;
    host_pad.thumb_rx = 32767; // steers right

    gs.focused = true;
    refresh();
    EXPECT_EQ(pressed(), cross | left | right);
    // Both arrows stay in the button mask, but the left stick's x byte can hold just one
    // direction.
    EXPECT_EQ(pad_state.analog[2], 0) << "Left wins over Right";
    EXPECT_EQ(pad_state.pressure[14], 0xFF) << "a key presses fully";

    keys_down = {vk_right};
    pad_connected = false;
    refresh();
    EXPECT_EQ(pressed(), right);
    EXPECT_EQ(pad_state.analog[2], 0xFF);

    gs.focused = false;
    keys_down = {vk_left, vk_x};
    pad_connected = true;
    refresh();
    EXPECT_EQ(pressed(), right) << "only the controller counts without the focus";
    // Right comes from the right stick's binding here. That stick moves its own bytes, so the left
    // stick's x stays centred, and a value of 0 would mean that the held Left key had leaked
    // through.
    EXPECT_EQ(pad_state.analog[2], 0x7F);
}

TEST_F(HostInputTest, LayoutIndexTakesEffectAtTheNextRefresh) {
    pad_connected = true;
    host_pad.buttons = host::pad_back; // accelerates only in the custom layout
    refresh();
    EXPECT_EQ(pressed(), cross);
    set_controller_layout_index(0);
    // Setting the index leaves the pad state alone until the next refresh applies the new layout.
    EXPECT_EQ(pressed(), cross);
    refresh();
    EXPECT_EQ(pressed() & cross, 0);
    set_controller_layout_index(2);
    refresh();
    EXPECT_EQ(pressed(), cross);
}

TEST_F(HostInputTest, PressScriptHoldsItsButtonsForTheirTimes) {
    // Names are exact, items need both "@" and "-", and numbers that are not finite read as 0.
    switches({{"QOR_PRESS",
               "start@8-8.5,cross,triangle@1,square-1,Start@0-100,bogus@0-100,up@2-3,circle@nan-inf"}});
    struct Case {
        std::uint64_t refresh;
        std::uint16_t mask;
    };
    // The end of a span is excluded: 8 to 8.5 seconds is refresh 480 to 509, and up@2-3 is 120 to
    // 179. The last two rows go back in time, which works because the mask follows from the
    // current count and not from earlier refreshes.
    for (const Case c : {Case{0, 0}, Case{479, 0}, Case{480, start}, Case{509, start}, Case{510, 0},
                         Case{120, 0x0010}, Case{180, 0}}) {
        refresh(c.refresh);
        EXPECT_EQ(pressed(), c.mask) << c.refresh;
    }
    refresh(480);
    EXPECT_EQ(pad_state.pressure[3], 0xFF) << "full pressure without QOR_PRESS_PRESSURE";
}

TEST_F(HostInputTest, PressPressureIsHeldToAByte) {
    // 300 is held to 255, and 0 gives full pressure, as if the switch were not set.
    for (auto [text, expected] : {std::pair{"300", 255}, std::pair{"0", 0xFF}, std::pair{"64", 64}}) {
        switches({{"QOR_PRESS", "cross@0-1"}, {"QOR_PRESS_PRESSURE", text}});
        refresh(10);
        EXPECT_EQ(pressed(), cross) << text;
        EXPECT_EQ(pad_state.pressure[14], expected) << text;
    }
}

TEST_F(HostInputTest, FastBootPressesStartUntilTheMainMenuThenMarksScriptTime) {
    // Start is held for 18 refreshes, 480 to 497, and again from 720, which is 240 refreshes or 4
    // seconds later. At refresh 10 the script's own cross@0-1 would apply, but nothing is pressed
    // because the menu has not been reached.
    switches({{"QOR_FAST_BOOT", "1"}, {"QOR_PRESS", "cross@0-1"}});
    struct Case {
        std::uint64_t refresh;
        std::uint16_t mask;
    };
    // Start for the first 0.3 s of every 4 s from second 8 on; the script waits for the main menu.
    for (const Case c : {Case{10, 0}, Case{479, 0}, Case{480, start}, Case{497, start}, Case{498, 0},
                         Case{719, 0}, Case{720, start}, Case{738, 0}}) {
        refresh(c.refresh);
        EXPECT_EQ(pressed(), c.mask) << c.refresh;
    }
    // The refresh that first sees this flag sets the mark and presses nothing itself; the script
    // begins with the next one. 900 refreshes / 60 give the 15.0 seconds in the line.
    menu_music_started = true;
    EXPECT_EQ(refresh(900), std::vector<std::string>{"fast boot: main menu reached at game second 15.0; "
                                                     "scripted times count from here"});
    EXPECT_EQ(script_mark, 900u);
    EXPECT_EQ(pressed(), 0) << "no Start once the menu is there";
    refresh(901);
    EXPECT_EQ(pressed(), cross) << "script time 0 is the main menu";
    // Refresh 960 is 60 past the mark, where cross@0-1 ends, so a line for the released button is
    // allowed. The mark must stay where it was, or the script would start over.
    EXPECT_TRUE(refresh(960).size() <= 1);
    EXPECT_EQ(script_mark, 900u);
}

TEST_F(HostInputTest, OverlayHandOver) {
    gs.focused = true;
    keys_down = {vk_x};
    gs.overlay_visible = true;
    refresh();
    EXPECT_EQ(pressed(), 0) << "the game gets nothing while the overlay is open";
    EXPECT_EQ(gs.posted_edges.back(), cross) << "but the window still gets the edges";

    // Closed after standing in for the game's Graphics Settings page, with the key still held.
    graphics_menu_active = true;
    gs.overlay_visible = false;
    // As long as the key is down, the wait does not move on, however many refreshes pass.
    for (int i = 0; i < 3; ++i) {
        refresh();
        EXPECT_EQ(pressed(), 0) << i;
    }
    keys_down.clear();
    std::vector<std::uint16_t> seen;
    for (int i = 0; i < 14; ++i) {
        refresh();
        seen.push_back(pressed());
    }
    // No key is down in these 14 refreshes, so the Cross in them is the runtime's own press: six
    // refreshes of nothing after the release, six of Cross, then nothing again.
    EXPECT_EQ(seen,
              (std::vector<std::uint16_t>{0, 0, 0, 0, 0, 0, cross, cross, cross, cross, cross, cross, 0, 0}));

    // Without the game's page the overlay's close only waits for the release.
    graphics_menu_active = false;
    keys_down = {vk_x};
    gs.overlay_visible = true;
    refresh();
    gs.overlay_visible = false;
    refresh();
    EXPECT_EQ(pressed(), 0);
    keys_down.clear();
    refresh();
    // A fresh press after the release gets through at once, with none of the quiet refreshes or
    // the added Cross of the case above.
    keys_down = {vk_x};
    refresh();
    EXPECT_EQ(pressed(), cross);
}

TEST_F(HostInputTest, OnlyPortOneOpenGetsFramesCountingUp) {
    constexpr std::uint32_t area = 0x00400000;
    std::memset(guest_ram + area, 0xFF, 256); // layout 2: frame words at +88
    std::array<std::uint8_t, 32> request{};
    // The open request: command 1, then the port number, with the address of the port's area in
    // the fifth word.
    const std::uint32_t words[5] = {1, 1, 0, 0, area};
    std::memcpy(request.data(), words, sizeof words);
    ::testing::internal::CaptureStdout();
    pad_server_call(request, 0, 0);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(pad_ports[1].layout, 2u);

    pad_connected = true;
    host_pad.right_trigger = 255;
    refresh();
    // The area holds two frames of 128 bytes, written in turn: frame 3 goes to the second half, 4
    // to the first and 5 to the second again. Byte 3 of a frame is the high byte of the active-low
    // buttons, so Cross, 0x4000, shows as 0xBF.
    EXPECT_EQ(read_guest_u32(area + 128 + 88), 3u);
    EXPECT_EQ(read_guest_u32(area + 88), 0u);
    EXPECT_EQ(guest_ram[area + 128 + 3], 0xBF) << "Cross in frame 1";
    refresh();
    EXPECT_EQ(read_guest_u32(area + 88), 4u);
    EXPECT_EQ(guest_ram[area + 3], 0xBF);
    refresh();
    EXPECT_EQ(read_guest_u32(area + 128 + 88), 5u);
    EXPECT_EQ(pad_ports[0].area, 0u);
}

TEST_F(HostInputTest, PadLinesAndTheirLimits) {
    constexpr std::uint32_t area = 0x00400000;
    std::array<std::uint8_t, 32> request{};
    const std::uint32_t words[5] = {1, 0, 0, 0, area};
    std::memcpy(request.data(), words, sizeof words);
    ::testing::internal::CaptureStdout();
    pad_server_call(request, 0, 0);
    ::testing::internal::GetCapturedStdout();
    // Ring records are 84 bytes long, so record 1 starts 84 bytes after the base. The -3, 77 and 5
    // stored below are values picked to be recognised in the log lines.
    write_guest_u32(0x0032FBF0, 2); // ring write count: the entry is record 1
    write_guest_u32(0x0032FBF4, 1);
    guest_ram[0x002DE640 + 84] = 0xAB;
    write_guest_u32(0x002DE640 + 84 + 36, static_cast<std::uint32_t>(-3));
    write_guest_u32(0x00330148, 0x00500000);
    write_guest_u32(0x00500000 + 32, 77);
    write_guest_u32(0x0032FC10, 5);

    pad_connected = true;
    host_pad.buttons = host::pad_back;
    EXPECT_TRUE(testing::lines_match(
        refresh(10), {"pad: vblank 10 buttons FFFF -> BFFF \\(ports opened: 1\\)",
                      "pad: vblank 10 ring w 2 r 1 entry AB 00 00 00 \\+36 -3; player type 0/0 n 0 listeners "
                      "00000000; replay 00500000\\(\\+32 77\\)"}));
    EXPECT_TRUE(refresh(11).empty()) << "no change, no ring refresh";
    // Refresh 1800 also writes the performance lines; only the pad's count here.
    std::vector<std::string> area_lines;
    for (const std::string& line : refresh(1800))
        if (line.starts_with("pad: "))
            area_lines.push_back(line);
    // No button changed since refresh 10, so the three lines are the ring, the pad-setup states
    // and the area.
    ASSERT_EQ(area_lines.size(), 3u);
    EXPECT_EQ(area_lines[1], "pad: vblank 1800 game pad-setup states (gp-23776): port0 5 port1 0");
    // The frame word, then the 6, the 1 and the DualShock bytes.
    EXPECT_TRUE(area_lines[2].starts_with("pad: vblank 1800 area of port 0: "));
    // The button word lies low byte first, so Cross held, 0xBFFF, reads FF BF, followed by four
    // centred stick bytes.
    EXPECT_NE(area_lines[2].find(" 06 00 01 00 00 79 FF BF 7F 7F 7F 7F "), std::string::npos)
        << area_lines[2];
    // The whole 256-byte area is shown, at three characters a byte: two digits and a space.
    EXPECT_EQ(area_lines[2].size(), std::string("pad: vblank 1800 area of port 0: ").size() + 256 * 3);

    // 60 button lines and 40 ring lines at most.
    int buttons = 0, ring = 0;
    // The button flips at each of the 100 refreshes, more than either limit allows. Refresh 10
    // already used one button line and one ring line, and refresh 1800 a second ring line, which
    // is why 59 and 38 remain.
    for (std::uint64_t r = 2000; r < 3000; r += 10) {
        host_pad.buttons = host_pad.buttons == host::pad_back ? 0 : host::pad_back;
        for (const std::string& line : refresh(r)) {
            buttons += line.find(" buttons ") != std::string::npos;
            ring += line.find(" ring ") != std::string::npos;
        }
    }
    EXPECT_EQ(buttons, 60 - 1);
    EXPECT_EQ(ring, 40 - 2);
}

} // namespace
} // namespace qor

namespace qor {
namespace {

// Real SDL game controllers, virtual ones, through host/pad's snapshot into the emulated controller.
class HostInputSdl : public HostInputTest {
protected:
    void SetUp() override {
        HostInputTest::SetUp();
        // The base class has just installed the fake sources; this reset removes them, and the
        // bindings have to be set again after it.
        testing::reset_input(); // the host's own sources
        testing::set_bindings(test_bindings());
        host::PadState unused;
        host::pad_snapshot(unused); // starts SDL's controllers and the pump
    }
    void TearDown() override {
        // The pump is a thread of its own, so it stops before the base class clears up.
        host::stop_pad_pump();
        HostInputTest::TearDown();
    }
    // Refreshes until the controller shows the mask, as the pump thread catches up.
    bool refresh_until(std::uint16_t mask) {
        // Up to 400 tries with 5 ms between them give the pump about two seconds. The mask must
        // match exactly, so states in which only some of the changes have arrived are passed over.
        for (int i = 0; i < 400; ++i) {
            refresh();
            if (pressed() == mask)
                return true;
            SDL_Delay(5);
        }
        return false;
    }
};

TEST_F(HostInputSdl, VirtualControllersReachThePad) {
    {
        host::testing::VirtualPad first(1);
        first.clear();
        first.button(SDL_CONTROLLER_BUTTON_BACK, true);
        ASSERT_TRUE(refresh_until(cross));
        EXPECT_EQ(pad_state.pressure[14], 0xFF);
        first.button(SDL_CONTROLLER_BUTTON_BACK, false);
        // 16384 * 255 / 32767 is 127.5, rounded down to 127.
        first.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16384); // 127 of 255
        // SDL counts a stick's y downwards as positive, the opposite of the host state's thumb_ly,
        // so the snapshot has to turn the sign for this to brake.
        first.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);        // down
        first.axis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);      // left
        first.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
        first.axis(SDL_CONTROLLER_AXIS_RIGHTY, -20000); // up
        ASSERT_TRUE(refresh_until(cross | square | left));
        EXPECT_EQ(pad_state.pressure[14], 127);
        EXPECT_EQ(pad_state.pressure[15], 255);
        EXPECT_EQ(pad_state.pressure[7], 255);
        // Left x is 52768 >> 8 = 206. Right y was pushed up by the same amount, so it is 255 - 206
        // = 49.
        EXPECT_EQ(pad_state.analog,
                  (std::array<std::uint8_t, 4>{0, 255 - ((20000 + 32768) >> 8), (20000 + 32768) >> 8, 255}));

        // Controller 0 goes; the second, connected later, takes its place.
        host::testing::VirtualPad second(2);
        second.clear();
        second.button(SDL_CONTROLLER_BUTTON_BACK, true);
        first.detach();
        // The first controller's mask also had Square and Left, so Cross alone can come only after
        // the change to the second. The centred sticks in the next check show that none of the
        // first one's axes were kept.
        ASSERT_TRUE(refresh_until(cross));
        EXPECT_EQ(pad_state.analog, (std::array<std::uint8_t, 4>{0x7F, 0x7F, 0x7F, 0x7F}));
    }
    // The last one gone with a button held: nothing stays pressed.
    ASSERT_TRUE(refresh_until(0));
    host::testing::VirtualPad later(3);
    later.clear();
    later.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    ASSERT_TRUE(refresh_until(cross));
    EXPECT_EQ(pad_state.pressure[14], 255);
}

} // namespace
} // namespace qor
