// The pad server: the game's controller requests, answered from the one emulated DualShock 2.
#pragma once

#include <array>
#include <cstdint>

namespace qor {

// The emulated controller. Buttons are active low (a 0 bit is pressed), in the console's bit order.
struct PadState {
    std::uint16_t buttons = 0xFFFF;
    // Right stick X, right stick Y, left stick X, left stick Y.
    std::array<std::uint8_t, 4> analog{0x7F, 0x7F, 0x7F, 0x7F};
    // By button bit number; 0 is full pressure.
    std::array<std::uint8_t, 16> pressure{};
};
extern PadState pad_state;

// One of the two ports: the guest address of its data area (0 = closed) and the area's layout 0-2.
struct PadPort {
    std::uint32_t area = 0;
    std::uint32_t layout = 0;

    // Writes the DualShock data into frame 0 or 1 of the area; nothing while closed or outside RAM.
    void write_state(std::uint32_t frame) const;
    // The guest address of the frame's frame word.
    std::uint32_t frame_word(std::uint32_t frame) const;
};
extern std::array<PadPort, 2> pad_ports;
// Ports opened since start.
extern std::uint64_t pad_port_opens;

// A data area spans its two frames of up to 128 bytes.
inline constexpr std::uint32_t pad_area_size = 256;

// Serves one request of the pad server's function 1: a copy of the first 32 bytes the game sent (zeros
// when it sent none), and the guest address and size of the reply buffer.
void pad_server_call(const std::array<std::uint8_t, 32>& request, std::uint32_t reply,
                     std::uint32_t reply_size);

// The controller and both ports as at start.
void reset_pad_server();

} // namespace qor
