// A virtual game controller made with SDL's virtual joysticks, for tests of controller input on no
// device and no display. SDL's joysticks must have started.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace host::testing {

// A virtual controller as SDL's game controllers see it.
class VirtualPad {
public:
    explicit VirtualPad(std::uint16_t product) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = 0x1209;
        desc.product_id = product;
        desc.name = "test pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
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
        id_ = SDL_JoystickInstanceID(joystick_);
    }
    ~VirtualPad() { detach(); }

    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down); }
    void axis(SDL_GameControllerAxis a, std::int16_t value) {
        SDL_JoystickSetVirtualAxis(joystick_, a, value);
    }
    void clear() {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            button(static_cast<SDL_GameControllerButton>(b), false);
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
            axis(static_cast<SDL_GameControllerAxis>(a), 0);
    }
    void detach() {
        if (!joystick_)
            return;
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id_)
                SDL_JoystickDetachVirtual(i);
    }

private:
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID id_ = -1;
};

} // namespace host::testing
