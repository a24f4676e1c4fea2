// The CLUT buffer, loaded from GS memory by the CLD field of TEX0 and TEX2, and the palette colours of
// 8- and 4-bit textures.
#pragma once

#include <cstdint>

namespace gs {

// One colour, each channel 0..255.
struct Rgba {
    std::int32_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

struct Clut {
    std::uint32_t entries[256]; // 32-bit values, or 16-bit ones in the low half
    bool sixteen_bit;
    std::uint64_t version; // never 0; changes whenever the entries do
};
extern Clut clut;

bool IsPaletteFormat(std::uint32_t psm);
// Loads the CLUT that a TEX0 value names; formats without a palette load nothing.
void LoadClut(std::uint64_t tex0);
// The colour of a palette index of the texture that TEX0 describes.
Rgba PaletteColor(std::uint64_t tex0, std::uint32_t index);
// A 16-bit colour with its alpha chosen by bit 15 between TA0 and TA1 of TEXA.
Rgba Expand16(std::uint32_t value, std::uint64_t texa);

namespace testing {
// Calls of LoadClut since the last reset.
std::uint64_t clut_load_count();
// An empty CLUT and no loads counted.
void reset_clut();
} // namespace testing

} // namespace gs
