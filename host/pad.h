// A controller's state in the layout of XInput's XINPUT_GAMEPAD, whose button bits and ranges the
// control bindings (and the codes they store) are defined by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

struct PadState {
    std::uint16_t buttons = 0;
    std::uint8_t left_trigger = 0;  // 0..255
    std::uint8_t right_trigger = 0; // 0..255
    std::int16_t thumb_lx = 0;      // -32768..32767, right is positive
    std::int16_t thumb_ly = 0;      // up is positive
    std::int16_t thumb_rx = 0;
    std::int16_t thumb_ry = 0;
};
static_assert(sizeof(PadState) == 12 && offsetof(PadState, left_trigger) == 2 &&
              offsetof(PadState, thumb_lx) == 4 && offsetof(PadState, thumb_ry) == 10);

// Bits of PadState::buttons.
inline constexpr std::uint16_t pad_dpad_up = 0x0001;
inline constexpr std::uint16_t pad_dpad_down = 0x0002;
inline constexpr std::uint16_t pad_dpad_left = 0x0004;
inline constexpr std::uint16_t pad_dpad_right = 0x0008;
inline constexpr std::uint16_t pad_start = 0x0010;
inline constexpr std::uint16_t pad_back = 0x0020;
inline constexpr std::uint16_t pad_left_thumb = 0x0040;
inline constexpr std::uint16_t pad_right_thumb = 0x0080;
inline constexpr std::uint16_t pad_left_shoulder = 0x0100;
inline constexpr std::uint16_t pad_right_shoulder = 0x0200;
inline constexpr std::uint16_t pad_a = 0x1000;
inline constexpr std::uint16_t pad_b = 0x2000;
inline constexpr std::uint16_t pad_x = 0x4000;
inline constexpr std::uint16_t pad_y = 0x8000;

// Controller 0 read from SDL's game controllers, on the thread that waits for events. Controller 0 is
// the first controller connected; when it is unplugged, the next one still connected takes its place.
class PadReader {
public:
    // Starts SDL's game controllers; nullptr with SDL's reason in *error.
    static std::unique_ptr<PadReader> start(std::string* error);
    ~PadReader();
    PadReader(const PadReader&) = delete;
    PadReader& operator=(const PadReader&) = delete;

    // Reads controller 0: XInput's button bits, triggers 0-255, thumbs with Y up. False, with a zero
    // state, when no controller is connected.
    bool read(PadState& state);

    struct Open;

private:
    PadReader();
    std::unique_ptr<Open> open_;
};

// Controller 0 as the thread that pumps SDL's events last read it, for any thread, without calling SDL.
// Until a window's thread pumps for host/pad, host/pad pumps on a small thread of its own, started by
// the first call: with only SDL's game controllers, read every 4 ms. False, with a zero state, when no
// controller is connected or the controllers cannot start.
bool pad_snapshot(PadState& state);
// Ends that thread (at the end of a run, or between tests) and any thread's pumping for host/pad.
void stop_pad_pump();

// The calling thread, which waits for its windows' events, pumps for host/pad from now on: the small
// thread ends and never starts again, and every controller event this thread's waits take
// (pad_take_event, called by host::wait_event) reads controller 0 into the snapshot. False with SDL's
// reason when the controllers cannot start; the snapshot then shows none.
bool pump_pad_here(std::string* error);
// One SDL event (an SDL_Event*) taken by a thread's wait: on the thread that pumps for host/pad, a
// controller event reads controller 0 again; anything else is ignored.
void pad_take_event(const void* sdl_event);
// The thread that pumps for host/pad stops (its window closed): no controller is shown from then on,
// until stop_pad_pump.
void stop_pumping_pad_here();

namespace testing {
// Whether host/pad's own small thread runs.
bool pad_pump_thread_running();
} // namespace testing

} // namespace host
