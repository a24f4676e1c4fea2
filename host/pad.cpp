#include "host/pad.h"

#include "host/sdl.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

namespace host {

// The controllers opened, in the order they were connected.
struct PadReader::Open {
    std::vector<SDL_GameController*> controllers;
};

namespace {

struct ButtonBit {
    SDL_GameControllerButton button;
    std::uint16_t bit;
};

constexpr ButtonBit button_bits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, pad_dpad_up},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, pad_dpad_down},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, pad_dpad_left},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, pad_dpad_right},
    {SDL_CONTROLLER_BUTTON_START, pad_start},
    {SDL_CONTROLLER_BUTTON_BACK, pad_back},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, pad_left_thumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, pad_right_thumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, pad_left_shoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, pad_right_shoulder},
    {SDL_CONTROLLER_BUTTON_A, pad_a},
    {SDL_CONTROLLER_BUTTON_B, pad_b},
    {SDL_CONTROLLER_BUTTON_X, pad_x},
    {SDL_CONTROLLER_BUTTON_Y, pad_y},
};

// SDL's trigger range 0..32767 onto XInput's 0..255.
std::uint8_t trigger(SDL_GameController* c, SDL_GameControllerAxis axis) {
    const int v = std::max<int>(0, SDL_GameControllerGetAxis(c, axis));
    return static_cast<std::uint8_t>(v * 255 / 32767);
}

// SDL's Y points down, XInput's up; -(-32768) does not fit and becomes 32767.
std::int16_t upward(std::int16_t v) {
    return static_cast<std::int16_t>(std::min(32767, -static_cast<int>(v)));
}

} // namespace

PadReader::PadReader() : open_(std::make_unique<Open>()) {}

PadReader::~PadReader() {
    for (SDL_GameController* c : open_->controllers)
        SDL_GameControllerClose(c);
}

std::unique_ptr<PadReader> PadReader::start(std::string* error) {
    // As XInput, the controller is read whichever window has the focus; the callers decide what input
    // means when they are in the background.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!start_sdl(SDL_INIT_GAMECONTROLLER, error))
        return nullptr;
    return std::unique_ptr<PadReader>(new PadReader());
}

bool PadReader::read(PadState& state) {
    state = PadState{};
    SDL_GameControllerUpdate();
    auto& open = open_->controllers;
    std::erase_if(open, [](SDL_GameController* c) {
        if (SDL_GameControllerGetAttached(c))
            return false;
        SDL_GameControllerClose(c);
        return true;
    });
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i))
            continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        const bool known = std::any_of(open.begin(), open.end(), [id](SDL_GameController* c) {
            return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id;
        });
        if (!known)
            if (SDL_GameController* c = SDL_GameControllerOpen(i))
                open.push_back(c);
    }
    if (open.empty())
        return false;
    SDL_GameController* c = open.front();
    for (const ButtonBit& b : button_bits)
        if (SDL_GameControllerGetButton(c, b.button))
            state.buttons |= b.bit;
    state.left_trigger = trigger(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    state.right_trigger = trigger(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    state.thumb_lx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    state.thumb_ly = upward(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    state.thumb_rx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    state.thumb_ry = upward(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    return true;
}

} // namespace host
