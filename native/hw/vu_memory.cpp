/*
 * Holds the four vector unit memories and maps guest addresses onto them. Reads and writes both go
 * through bytes_from, whose span ends with the memory, so clipping to its size keeps an access
 * inside.
 */
#include "native/hw/vu_memory.h"

#include <algorithm>
#include <cstring>

namespace qor {

std::uint8_t vu0_micro[vu0_memory_size];
std::uint8_t vu0_data[vu0_memory_size];
std::uint8_t vu1_micro[vu1_memory_size];
std::uint8_t vu1_data[vu1_memory_size];

namespace {

struct VuMemory {
    std::uint32_t first; // masked guest address of its first byte
    std::span<std::uint8_t> bytes;
};

const VuMemory memories[] = {
    {0x11000000, vu0_micro},
    {0x11004000, vu0_data},
    {0x11008000, vu1_micro},
    {0x1100C000, vu1_data},
};

// The bytes from the address to the end of its memory; empty outside the memories.
std::span<std::uint8_t> bytes_from(std::uint32_t address) {
    // The subtraction is unsigned: an address below the memory wraps to a huge offset, so one
    // comparison checks both bounds.
    for (const VuMemory& m : memories)
        if (address - m.first < m.bytes.size())
            return m.bytes.subspan(address - m.first);
    return {};
}

constexpr std::size_t widest_access = 8;

} // namespace

std::uint64_t vu_memory_read(std::uint32_t address, std::uint32_t size) {
    const std::span<std::uint8_t> from = bytes_from(address);
    std::uint64_t value = 0;
    if (from.empty())
        return 0;
    // A 4-byte read at 0x11000FFE finds 2 bytes left and copies those; the upper half of the value
    // stays 0.
    std::memcpy(&value, from.data(), std::min({std::size_t{size}, widest_access, from.size()}));
    return value;
}

void vu_memory_write(std::uint32_t address, std::uint64_t value, std::uint32_t size) {
    const std::span<std::uint8_t> from = bytes_from(address);
    if (!from.empty())
        std::memcpy(from.data(), &value, std::min({std::size_t{size}, widest_access, from.size()}));
}

namespace testing {
void reset_vu_memories() {
    for (const VuMemory& m : memories)
        std::fill(m.bytes.begin(), m.bytes.end(), 0);
}
} // namespace testing

} // namespace qor
