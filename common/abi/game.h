// Instructions whose immediates the runtime rewrites in guest memory while the game runs; translated code
// loads these immediates from guest memory instead of compiling them in.
#pragma once

#include <array>
#include <cstdint>

namespace qor {

// A halfword immediate: the program's own value and the value the runtime writes.
struct PatchedImmediate {
    std::uint32_t address;
    std::uint16_t original; // 4:3
    std::uint16_t patched;  // 16:9
};

// The upper halves of two float constants of the picture's width (160.0 and 352.0 for 4:3).
inline constexpr std::array<PatchedImmediate, 2> widescreen_immediates{{
    {0x0010EDEC, 0x4320, 0x42F0},
    {0x0010EE0C, 0x43B0, 0x4384},
}};

// The number of vertical blanks per game frame: 1 for 60 fps, 2 for 30 fps.
inline constexpr std::uint32_t frame_interval_immediate = 0x00113E2C;
inline constexpr std::uint16_t frame_interval_60fps = 1;
inline constexpr std::uint16_t frame_interval_30fps = 2;

inline constexpr bool is_patched_immediate(std::uint32_t address) {
    for (const PatchedImmediate& p : widescreen_immediates)
        if (p.address == address)
            return true;
    return address == frame_interval_immediate;
}

} // namespace qor
