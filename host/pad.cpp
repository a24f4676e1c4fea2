#include "host/pad.h"

#include "host/sdl.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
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

namespace {

struct Pump {
    std::mutex lock; // guards the snapshot and the thread's start and end
    PadState state;
    bool connected = false;
    bool started = false;
    bool pumped_elsewhere = false; // a window's thread pumps: the small thread stays off
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Pump() {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

Pump& pump() {
    static Pump p;
    return p;
}

// The reader of the thread that pumps for host/pad, when one does.
thread_local std::unique_ptr<PadReader> reader_here;

void publish(PadReader& reader) {
    Pump& p = pump();
    PadState state;
    const bool connected = reader.read(state);
    const std::lock_guard<std::mutex> hold(p.lock);
    p.state = state;
    p.connected = connected;
}

void pump_events(std::unique_ptr<PadReader> reader) {
    Pump& p = pump();
    while (!p.stop.load()) {
        // The queue would fill with events nobody takes: the reader looks at the devices itself.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED);
        publish(*reader);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

// Ends the small thread; with elsewhere, a window's thread pumps from now on.
void end_pump_thread(bool elsewhere) {
    Pump& p = pump();
    std::thread thread;
    {
        const std::lock_guard<std::mutex> hold(p.lock);
        p.stop = true;
        thread = std::move(p.thread);
        p.started = false;
        p.pumped_elsewhere = elsewhere;
        p.connected = false;
        p.state = {};
    }
    if (thread.joinable())
        thread.join();
}

} // namespace

bool pad_snapshot(PadState& state) {
    Pump& p = pump();
    const std::lock_guard<std::mutex> hold(p.lock);
    if (!p.started && !p.pumped_elsewhere) {
        p.started = true;
        p.stop = false;
        std::string error;
        if (std::unique_ptr<PadReader> reader = PadReader::start(&error)) {
            // The first snapshot is there before the first answer.
            p.connected = reader->read(p.state);
            p.thread = std::thread(pump_events, std::move(reader));
        }
    }
    state = p.connected ? p.state : PadState{};
    return p.connected;
}

void stop_pad_pump() {
    end_pump_thread(false);
}

bool pump_pad_here(std::string* error) {
    end_pump_thread(true);
    reader_here = PadReader::start(error);
    if (!reader_here)
        return false;
    publish(*reader_here);
    return true;
}

void pad_take_event(const void* sdl_event) {
    const Uint32 type = static_cast<const SDL_Event*>(sdl_event)->type;
    // Joystick and game controller events, devices coming and going included.
    if (reader_here && type >= SDL_JOYAXISMOTION && type < SDL_FINGERDOWN)
        publish(*reader_here);
}

void stop_pumping_pad_here() {
    reader_here.reset();
    end_pump_thread(true);
}

bool testing::pad_pump_thread_running() {
    Pump& p = pump();
    const std::lock_guard<std::mutex> hold(p.lock);
    return p.thread.joinable();
}

} // namespace host
