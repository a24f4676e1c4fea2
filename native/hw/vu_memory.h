// The vector units' micro and data memories as the EE sees them at 0x11000000-0x1100FFFF. VIF1 fills
// VU1's memories and translated microcode reads them; the EE reaches all four through the register map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qor {

inline constexpr std::size_t vu0_memory_size = 0x1000;
inline constexpr std::size_t vu1_memory_size = 0x4000;

extern std::uint8_t vu0_micro[vu0_memory_size];
extern std::uint8_t vu0_data[vu0_memory_size];
extern std::uint8_t vu1_micro[vu1_memory_size];
extern std::uint8_t vu1_data[vu1_memory_size];

// Loads and stores of up to 8 bytes, little-endian; an access never leaves its memory: bytes past
// its end read as 0 and are not written.
std::uint64_t vu_memory_read(std::uint32_t address, std::uint32_t size);
void vu_memory_write(std::uint32_t address, std::uint64_t value, std::uint32_t size);

namespace testing {
void reset_vu_memories();
} // namespace testing

} // namespace qor
