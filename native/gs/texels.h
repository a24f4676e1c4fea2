// Texels of every texture format as RGBA: the colour and alpha rules of the formats, with TEXA.
#pragma once

#include "native/gs/clut.h"
#include "native/gs/memory.h"

#include <cstdint>

namespace gs {

// One texel of a texture at (x, y) of its layout; PSMT8H, PSMT4HL and PSMT4HH take a PSMCT32 layout.
Rgba FetchTexel(const Layout& layout, std::uint64_t tex0, std::uint32_t psm, std::uint32_t x,
                std::uint32_t y);
// One texel of the texture TEX0 describes, its address computed on its own.
Rgba DecodeTexel(std::uint64_t tex0, std::uint32_t x, std::uint32_t y);
// The layout format a texture is read through: PSMCT32 for the formats kept in the top bits of words.
std::uint32_t TextureLayoutPsm(std::uint32_t psm);
// Where the index of a palette format lies in the raw value read through its layout.
std::uint32_t PaletteIndexShift(std::uint32_t psm);

namespace testing {
// Forgets that an unsupported format was logged.
void reset_texels();
} // namespace testing

} // namespace gs
