// The CLUT buffer, loaded from GS memory by the CLD field of TEX0 and TEX2.
#pragma once

#include <cstdint>

namespace gs {

// Loads the CLUT that a TEX0 value names; formats without a palette load nothing.
void LoadClut(std::uint64_t tex0);

namespace testing {
// Calls of LoadClut since the last reset.
std::uint64_t clut_load_count();
// An empty CLUT and no loads counted.
void reset_clut();
} // namespace testing

} // namespace gs
