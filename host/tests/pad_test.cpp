#include "host/pad.h"
#include "host/tests/virtual_pad.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace {
// Two controllers connected in turn, A held on the first and B on the second.
struct TwoPads {
    host::testing::VirtualPad first{1};
    host::testing::VirtualPad second{2};
    TwoPads() {
        first.clear();
        second.clear();
        first.button(SDL_CONTROLLER_BUTTON_A, true);
        second.button(SDL_CONTROLLER_BUTTON_B, true);
    }
};
} // namespace
TEST(Pad, ReadsControllerZeroInXinputLayout) {
    std::string error;
    auto reader = host::PadReader::start(&error);
    ASSERT_NE(reader, nullptr) << error;
    host::PadState state;
    EXPECT_FALSE(reader->read(state)) << "no controller is a state of its own";

    host::testing::VirtualPad pad(1);
    pad.clear();
    ASSERT_TRUE(reader->read(state));
    EXPECT_EQ(state.buttons, 0);

    // Each of SDL's buttons sets XInput's bit; the guide button has none.
    const std::pair<SDL_GameControllerButton, std::uint16_t> buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, 0x1000},
        {SDL_CONTROLLER_BUTTON_B, 0x2000},
        {SDL_CONTROLLER_BUTTON_X, 0x4000},
        {SDL_CONTROLLER_BUTTON_Y, 0x8000},
        {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0},
        {SDL_CONTROLLER_BUTTON_START, 0x0010},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
    };
    for (auto [button, bit] : buttons) {
        pad.button(button, true);
        ASSERT_TRUE(reader->read(state));
        EXPECT_EQ(state.buttons, bit) << SDL_GameControllerGetStringForButton(button);
        pad.button(button, false);
    }

    // Raw axis values and what XInput's record holds: triggers scaled by 255/32767, Y pointing up.
    struct Row {
        SDL_GameControllerAxis axis;
        std::int16_t raw;
        int expected;
    };
    const Row rows[] = {
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, 0},        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 128, 0},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384, 127},  {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, 255},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, 255}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 129, 1},
        {SDL_CONTROLLER_AXIS_LEFTX, -32768, -32768},    {SDL_CONTROLLER_AXIS_LEFTX, 32767, 32767},
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, 32767},     {SDL_CONTROLLER_AXIS_LEFTY, 32767, -32767},
        {SDL_CONTROLLER_AXIS_LEFTY, 1000, -1000},       {SDL_CONTROLLER_AXIS_RIGHTX, -1234, -1234},
        {SDL_CONTROLLER_AXIS_RIGHTY, -20000, 20000},    {SDL_CONTROLLER_AXIS_RIGHTY, 0, 0},
    };
    for (const Row& r : rows) {
        pad.axis(r.axis, r.raw);
        ASSERT_TRUE(reader->read(state));
        const int got[] = {state.thumb_lx, state.thumb_ly,     state.thumb_rx,
                           state.thumb_ry, state.left_trigger, state.right_trigger};
        EXPECT_EQ(got[r.axis], r.expected) << SDL_GameControllerGetStringForAxis(r.axis) << " raw " << r.raw;
        pad.axis(r.axis, 0);
    }
}

// The first controller connected is controller 0; when it goes, the next one still connected takes
// its place, and with none left there is none.
TEST(Pad, NextControllerTakesOverWhenTheFirstIsUnplugged) {
    std::string error;
    auto reader = host::PadReader::start(&error);
    ASSERT_NE(reader, nullptr) << error;
    TwoPads pads;
    auto& [first, second] = pads;
    host::PadState state;
    ASSERT_TRUE(reader->read(state));
    EXPECT_EQ(state.buttons, host::pad_a);
    first.detach();
    ASSERT_TRUE(reader->read(state));
    EXPECT_EQ(state.buttons, host::pad_b);
    second.detach();
    EXPECT_FALSE(reader->read(state));
    EXPECT_EQ(state.buttons, 0);
}

// The snapshot of the pump thread follows the controllers as they come and go, without the reader's
// caller calling SDL.
TEST(Pad, SnapshotFollowsControllersPluggedInAndOut) {
    host::PadState state;
    EXPECT_FALSE(host::pad_snapshot(state)); // starts the pump
    const auto until = [&](auto done) {
        for (int i = 0; i < 400; ++i) {
            const bool connected = host::pad_snapshot(state);
            if (done(connected))
                return true;
            SDL_Delay(5);
        }
        return false;
    };
    {
        TwoPads pads;
        auto& [first, second] = pads;
        EXPECT_TRUE(until([&](bool c) { return c && state.buttons == host::pad_a; }));
        first.detach();
        EXPECT_TRUE(until([&](bool c) { return c && state.buttons == host::pad_b; }));
    }
    EXPECT_TRUE(until([&](bool c) { return !c && state.buttons == 0; }));
    host::testing::VirtualPad later(3);
    later.clear();
    later.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    EXPECT_TRUE(until([&](bool c) { return c && state.thumb_ly == 32767; }));
    later.detach();
    EXPECT_TRUE(until([](bool c) { return !c; }));
    host::stop_pad_pump();
}
