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

} // namespace host
