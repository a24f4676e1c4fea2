/*
 * Copies palettes out of GS memory into one shared buffer and turns texture indices into colours.
 * LoadClut decodes a TEX0 value, waits for writes that may still touch the palette, then reads
 * each entry from the place clut_position gives. PaletteColor later reads the same buffer, so it
 * answers for the most recent load and the LoadClut for a texture has to come first. The version
 * is a hash of the entries, recomputed after each load.
 */
#include "native/gs/clut.h"

#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/registers.h"
#include "native/gs/transfers.h"

#include <algorithm>

namespace gs {

namespace {

std::uint64_t loads = 0;

// Equal entries give an equal version, so reloading an unchanged palette keeps the old one. The
// final OR with 1 is what keeps the result from being 0.
std::uint64_t content_version(const Clut& c) {
    std::uint64_t g = 0x14650FB0739D0383ull;
    for (std::uint32_t entry : c.entries)
        g = (g ^ entry) * 0x100000001b3ull;
    return g | 1;
}

Clut empty_clut() {
    Clut c{};
    c.version = content_version(c);
    return c;
}

// Where CLUT entry i of a load lies in the CLUT buffer's layout.
struct Position {
    std::uint32_t x, y;
};
} // namespace

Clut clut = empty_clut();

namespace {

Position clut_position(bool csm2, bool four_bit, bool sixteen_bit, std::uint32_t csa, std::uint32_t i) {
    if (csm2) {
        const std::uint64_t texclut = registers.texclut;
        return {i + std::uint32_t(texclut >> 6 & 0x3F) * 16, std::uint32_t(texclut >> 12) & 0x3FF};
    }
    if (four_bit && sixteen_bit)
        return {i, csa};
    // Palettes of 32-bit colours lie in blocks of 8 x 2, two blocks side by side: csa 3 with i 10
    // gives x = 8 + 2 = 10 and y = 2 + 1 = 3.
    if (four_bit)
        return {(csa & 1) * 8 + (i & 7), (csa & ~1u) + i / 8};
    // 8-bit indices: the console stores them with bits 3 and 4 exchanged.
    const std::uint32_t j = ((i >> 1) & 8) | ((i & 8) * 2) | (i & 0xE7);
    // Index 8 becomes j = 16, so x 0 and y 1, while index 16 becomes j = 8, so x 8 and y 0.
    return {j & 15, j >> 4};
}

} // namespace

bool IsPaletteFormat(std::uint32_t psm) {
    return psm == psm_t8 || psm == psm_t4 || psm == psm_t8h || psm == psm_t4hl || psm == psm_t4hh;
}

void LoadClut(std::uint64_t tex0) {
    ++loads;
    const std::uint32_t psm = std::uint32_t(tex0 >> 20) & 0x3F;
    if (!IsPaletteFormat(psm))
        return;
    const bool four_bit = LayoutKind(psm) == kind_t4;
    const std::uint32_t cpsm = std::uint32_t(tex0 >> 51) & 0xF;
    const bool sixteen_bit = cpsm == psm_ct16 || cpsm == psm_ct16s;
    const bool csm2 = (tex0 >> 55) & 1;
    const std::uint32_t csa = std::uint32_t(tex0 >> 56) & 0x1F;
    const std::uint32_t cbp = std::uint32_t(tex0 >> 37) & 0x3FFF;

    // Upload and pending jobs must be finished before read_pixel runs, or the loop would pick up
    // old palette data.
    FinishUpload();
    if (csm2) {
        WaitAll();
    } else {
        // A page is 32 blocks, so cbp 69 is in page 2; the next page is waited for too, wrapping
        // at the end of memory.
        const std::uint32_t page = (cbp >> 5) & (page_count - 1);
        WaitJobs(std::max(page_pending_job[page], page_pending_job[(page + 1) & (page_count - 1)]),
                 wait_palette);
    }
    clut.sixteen_bit = sixteen_bit;
    const std::uint32_t layout_psm = cpsm == psm_ct16s ? psm_ct16s : sixteen_bit ? psm_ct16 : psm_ct32;
    const Layout l = MakeLayout(layout_psm, cbp, csm2 ? std::uint32_t(registers.texclut) & 0x3F : 1);
    const std::uint32_t count = four_bit ? 16 : 256;
    // A 4-bit load replaces just its own 16 entries: csa 3 fills 48 to 63. PaletteColor builds its
    // slot from the same four bits.
    const std::uint32_t first = four_bit ? (csa & 0xF) * 16 : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Position p = clut_position(csm2, four_bit, sixteen_bit, csa, i);
        clut.entries[(first + i) & 0xFF] = read_pixel(l, p.x, p.y);
    }
    clut.version = content_version(clut);
}

Rgba Expand16(std::uint32_t v, std::uint64_t texa) {
    // Five-bit channels are shifted up with their low bits left 0, so 31 becomes 248.
    const std::int32_t alpha = std::int32_t((v & 0x8000) ? (texa >> 32) & 0xFF : texa & 0xFF);
    return {std::int32_t((v & 0x1F) << 3), std::int32_t((v >> 2) & 0xF8), std::int32_t((v >> 7) & 0xF8),
            alpha};
}

Rgba PaletteColor(std::uint64_t tex0, std::uint32_t index) {
    const std::uint32_t psm = std::uint32_t(tex0 >> 20) & 0x3F;
    const std::uint32_t csa = std::uint32_t(tex0 >> 56) & 0xF;
    const std::uint32_t slot = LayoutKind(psm) == kind_t4 ? (index & 0xF) | (csa << 4) : index;
    const std::uint32_t entry = clut.entries[slot & 0xFF];
    if (clut.sixteen_bit)
        return Expand16(entry, registers.texa);
    return {std::int32_t(entry & 0xFF), std::int32_t(entry >> 8 & 0xFF), std::int32_t(entry >> 16 & 0xFF),
            std::int32_t(entry >> 24)};
}

namespace testing {

std::uint64_t clut_load_count() {
    return loads;
}

void reset_clut() {
    loads = 0;
    clut = empty_clut();
}

} // namespace testing

} // namespace gs
