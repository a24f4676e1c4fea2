#include "native/iop/pad_server.h"

#include "native/base/guest_memory.h"
#include "native/base/log.h"

#include <cstdio>
#include <cstring>

namespace qor {

PadState pad_state;
std::array<PadPort, 2> pad_ports{};
std::uint64_t pad_port_opens = 0;

namespace {

constexpr std::uint32_t cmd_open = 1;
constexpr std::uint32_t cmd_open_alt = 0x80000100;
constexpr std::uint32_t cmd_set_main_mode = 8;
constexpr std::uint32_t cmd_info = 16;
constexpr std::uint32_t cmd_info_alt = 0x80000105;
constexpr std::uint32_t cmd_size = 18;
constexpr std::uint32_t cmd_close = 0x8000010D;

constexpr std::uint32_t reply_size_needed = 32;

// Where the fields of a frame lie in each layout.
struct FrameFields {
    std::uint32_t frame_word, state_word, data, six, one;
};
constexpr FrameFields fields_small{0, 40, 8, 4, 6};
constexpr FrameFields fields_large{88, 96, 0, 112, 114};

const FrameFields& fields_of(std::uint32_t layout) {
    return layout == 2 ? fields_large : fields_small;
}

std::uint32_t frame_size(std::uint32_t layout) {
    return layout == 0 ? 64 : 128;
}

std::uint8_t guest_byte(std::uint32_t address) {
    return guest_ram[address & guest_address_mask];
}

// Pressure bytes 8-19 of the data, by the button bit number each one reports.
constexpr int pressure_bits[12] = {5, 7, 4, 6, 12, 13, 14, 15, 10, 11, 8, 9};

std::uint32_t detect_layout(std::uint32_t area) {
    if (guest_byte(area) == 0xFF && guest_byte(area + 128) == 0xFF)
        return 2;
    if (guest_byte(area + 8) == 0xFF && guest_byte(area + 136) == 0xFF)
        return 1;
    return 0;
}

void open_port(std::uint32_t port, std::uint32_t area) {
    if (port > 1 || !in_guest_ram(area, pad_area_size))
        return;
    PadPort& p = pad_ports[port];
    p.area = area;
    p.layout = detect_layout(area);
    ++pad_port_opens;
    log_line("io: pad port %u opened, data area %08X, layout %u", port, area, p.layout);
    const FrameFields& f = fields_of(p.layout);
    for (std::uint32_t frame = 0; frame < 2; ++frame) {
        const std::uint32_t start = area + frame * frame_size(p.layout);
        write_guest_u32(start + f.frame_word, frame);
        write_guest_u32(start + f.state_word, 32);
        if (p.layout == 2) {
            write_guest<std::uint8_t>(start + 101, 0x79);
            write_guest<std::uint16_t>(start + 104, 0x0102);
            write_guest_u32(start + 80, 0x70004);
        }
    }
    p.write_state(0);
    p.write_state(1);
}

std::uint32_t request_word(const std::array<std::uint8_t, 32>& request, int index) {
    std::uint32_t word;
    std::memcpy(&word, request.data() + 4 * index, 4);
    return word;
}

} // namespace

std::uint32_t PadPort::frame_word(std::uint32_t frame) const {
    return area + frame * frame_size(layout) + fields_of(layout).frame_word;
}

void PadPort::write_state(std::uint32_t frame) const {
    if (area == 0 || !in_guest_ram(area, pad_area_size))
        return;
    const std::uint32_t start = area + frame * frame_size(layout);
    const FrameFields& f = fields_of(layout);
    const PadState& s = pad_state;
    std::uint8_t data[20]{};
    data[1] = 0x79;
    data[2] = static_cast<std::uint8_t>(s.buttons);
    data[3] = static_cast<std::uint8_t>(s.buttons >> 8);
    std::memcpy(data + 4, s.analog.data(), 4);
    for (int i = 0; i < 12; ++i) {
        const int bit = pressure_bits[i];
        const bool pressed = (s.buttons & (1u << bit)) == 0;
        if (pressed)
            data[8 + i] = s.pressure[bit] == 0 ? 0xFF : s.pressure[bit];
    }
    std::memcpy(guest_ram + ((start + f.data) & guest_address_mask), data, sizeof data);
    write_guest<std::uint16_t>(start + f.six, 6);
    write_guest<std::uint8_t>(start + f.one, 1);
}

void pad_server_call(const std::array<std::uint8_t, 32>& request, std::uint32_t reply,
                     std::uint32_t reply_size) {
    const std::uint32_t command = request_word(request, 0);
    const std::uint32_t port = request_word(request, 1);
    std::uint32_t answer[8]{};
    switch (command) {
    case cmd_open:
    case cmd_open_alt:
        open_port(port, request_word(request, 4));
        answer[3] = 1;
        break;
    case cmd_set_main_mode:
        answer[5] = 1;
        break;
    case cmd_info:
    case cmd_info_alt:
        answer[3] = 1;
        break;
    case cmd_size:
        answer[3] = 0x400;
        break;
    case cmd_close:
        if (port <= 1)
            pad_ports[port].area = 0;
        answer[3] = 1;
        break;
    default: {
        char key[24];
        std::snprintf(key, sizeof key, "padfn%08X", command);
        log_once(key, "io: pad server: unknown method %08X", command);
        break;
    }
    }
    if (reply != 0 && reply_size >= reply_size_needed && in_guest_ram(reply, reply_size_needed))
        std::memcpy(guest_ram + (reply & guest_address_mask), answer, sizeof answer);
}

void reset_pad_server() {
    pad_state = {};
    pad_ports = {};
    pad_port_opens = 0;
}

} // namespace qor
