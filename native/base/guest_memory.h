// The game's memory: 32 MiB of EE RAM (with a margin behind it) and the scratchpad.
#pragma once

#include <cstdint>
#include <cstring>

namespace qor {

struct ElfImage;

inline constexpr std::uint32_t ee_ram_size = 0x2000000;
inline constexpr std::uint32_t guest_address_mask = 0x1FFFFFFF;

// Allocated once, zero-filled, never freed; null before allocate_guest_memory.
extern std::uint8_t* guest_ram;
extern std::uint8_t* scratchpad;

void allocate_guest_memory();

// Whether n bytes at guest address a lie inside EE RAM; the sum is taken in 64 bits.
constexpr bool in_guest_ram(std::uint32_t address, std::uint64_t size) {
    return static_cast<std::uint64_t>(address & guest_address_mask) + size <= ee_ram_size;
}

// The host byte behind a guest address of RAM; the caller has checked that the bytes lie in RAM.
inline std::uint8_t* host_of(std::uint32_t address) {
    return guest_ram + (address & guest_address_mask);
}

// The word at a guest address, 0 when it does not lie in RAM.
inline std::uint32_t read_guest_u32(std::uint32_t address) {
    std::uint32_t word = 0;
    if (in_guest_ram(address, 4))
        std::memcpy(&word, host_of(address), 4);
    return word;
}

// Stores the value at a guest address; a value that does not lie wholly in RAM is skipped.
template <typename T> inline void write_guest(std::uint32_t address, T value) {
    if (in_guest_ram(address, sizeof value))
        std::memcpy(host_of(address), &value, sizeof value);
}

inline void write_guest_u32(std::uint32_t address, std::uint32_t word) {
    write_guest(address, word);
}

// Copies the file part of every loadable segment into RAM; a segment that does not lie inside RAM
// refuses the program.
void load_program(const ElfImage& program);

} // namespace qor
