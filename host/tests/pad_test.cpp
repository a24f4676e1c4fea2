/*
 * Drives the pad reader with virtual SDL controllers and checks that it reports them in XInput's
 * layout of button bits, thumb axes and triggers. A test starts the reader, attaches one or more
 * VirtualPad objects, sets raw buttons and axes on them and compares what read returns. VirtualPad
 * does not start SDL itself, so the reader comes first in each test; being declared later, the
 * pads are also destroyed before it.
 */
#include "host/pad.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// A virtual controller as SDL's game controllers see it.
class VirtualPad {
public:
    // The product id goes into the device's GUID, and SDL ties a mapping to a GUID, so pads with
    // different ids each get a mapping of their own.
    explicit VirtualPad(std::uint16_t product) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // One raw axis and button for each of SDL's controller axes and buttons, so a controller
        // enum value also serves as the raw index in button() and axis().
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = 0x1209;
        desc.product_id = product;
        desc.name = "test pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
        // so failures here are recorded and the code runs on.
        EXPECT_GE(index, 0) << SDL_GetError();
        {
            // Buttons and axes in SDL's own order. The triggers read the positive half of their axes, so a
            // raw value is the trigger value SDL reports (SDL's own mapping of a virtual controller
            // spreads a trigger over the whole axis).
            char guid[64];
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
            const std::string mapping =
                std::string(guid) +
                ",test pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
                "leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:"
                "a1,"
                "rightx:a2,righty:a3,lefttrigger:+a4,righttrigger:+a5,";
            EXPECT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
        }
        EXPECT_TRUE(SDL_IsGameController(index));
        joystick_ = SDL_JoystickOpen(index);
        EXPECT_NE(joystick_, nullptr) << SDL_GetError();
        // The instance id stays with this device for as long as it is attached, while a device
        // index can shift when another controller goes. detach() needs the id to find the device
        // again.
        id_ = SDL_JoystickInstanceID(joystick_);
    }
    ~VirtualPad() { detach(); }

    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down); }
    void axis(SDL_GameControllerAxis a, std::int16_t value) {
        SDL_JoystickSetVirtualAxis(joystick_, a, value);
    }
    // Puts the pad at rest. Zero is a released trigger as well as a centred stick, because the
    // mapping reads only the positive half of the trigger axes.
    void clear() {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            button(static_cast<SDL_GameControllerButton>(b), false);
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
            axis(static_cast<SDL_GameControllerAxis>(a), 0);
    }
    // Runs once however often it is called: a test may unplug the pad early, and the destructor
    // then finds joystick_ null and does nothing.
    void detach() {
        if (!joystick_)
            return;
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        // Looks up the present index by instance id, since the one from the constructor may be out
        // of date.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id_)
                SDL_JoystickDetachVirtual(i);
    }

private:
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID id_ = -1;
};

} // namespace

TEST(Pad, ReadsControllerZeroInXinputLayout) {
    std::string error;
    auto reader = host::PadReader::start(&error);
    ASSERT_NE(reader, nullptr) << error;
    host::PadState state;
    EXPECT_FALSE(reader->read(state)) << "no controller is a state of its own";

    VirtualPad pad(1);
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
    // One button is down at a time and is released before the next, so comparing the whole word
    // also shows that no other bit is set.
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
    // Triggers round down: 128 * 255 / 32767 is just under 1 and gives 0, 129 gives 1, and 16384
    // gives 127.5, so 127. Y is negated, and -32768 would become 32768, which 16 bits cannot hold,
    // so 32767 is expected.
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
        // Listed in the order of SDL's axis enum (left X, left Y, right X, right Y, left trigger,
        // right trigger), so r.axis picks the matching value.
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
    VirtualPad first(1);
    VirtualPad second(2);
    first.clear();
    second.clear();
    // Each pad holds a different button, so the reported bits tell which of the two was read.
    first.button(SDL_CONTROLLER_BUTTON_A, true);
    second.button(SDL_CONTROLLER_BUTTON_B, true);
    host::PadState state;
    ASSERT_TRUE(reader->read(state));
    EXPECT_EQ(state.buttons, host::pad_a);
    first.detach();
    ASSERT_TRUE(reader->read(state));
    EXPECT_EQ(state.buttons, host::pad_b);
    second.detach();
    EXPECT_FALSE(reader->read(state));
    // state still held B from the read before, so zero here shows that a failed read also clears
    // it.
    EXPECT_EQ(state.buttons, 0);
}
