// The game's display patches, kept in guest memory by the refresh tick: the 16:9 picture in place of
// 4:3, and the number of vertical blanks per game frame (60 or 30 fps).
#pragma once

#include <array>
#include <cstdint>

namespace qor {

// A word of the game's data: the program's own 4:3 value and the 16:9 value written over it.
struct PatchedWord {
    std::uint32_t address;
    std::uint32_t original;
    std::uint32_t patched;
};

inline constexpr std::array<PatchedWord, 5> widescreen_values{{
    {0x0032F6EC, 0x3F800000, 0x3F400000}, // 1.0 -> 0.75
    {0x0032F850, 0x3F000000, 0x3F2AAAAA}, // 0.5 -> 0.6666666
    {0x0032F6F4, 0x3F4CCCCD, 0x3F19999A}, // 0.8 -> 0.6
    {0x002CFD64, 0x00000000, 0x00000040},
    {0x00330188, 0x00000000, 0x44555555}, // 853.3333
}};

// Writes the 16:9 values and immediates; the 4:3 ones are the program's own and never written.
void write_widescreen_patches();
// Stores the frame interval immediate for 60 or 30 fps.
void write_frame_interval(bool sixty_fps);

} // namespace qor
