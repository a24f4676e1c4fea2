/*
 * Turns raw values read from GS memory into RGBA texels, with a table lookup choosing the colour
 * and alpha rule of the format. One way in reads through a layout the caller built, the other
 * computes a single address from TEX0, and both end in the same decoding step. That step reads the
 * current TEXA each time, so the register must already hold the value meant for the texture. A
 * format without a rule gives zero in all four channels and is counted.
 */
#include "native/gs/texels.h"

#include "native/gs/registers.h"
#include "native/gs/stats.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace gs {

namespace {

enum class Colour : std::uint8_t { unsupported, rgba32, rgb24, rgb16, palette };

struct TexelRule {
    std::uint32_t psm;
    Colour colour;
    std::uint32_t index_shift; // palette formats: where the index lies in the raw value
};
constexpr TexelRule texel_rules[] = {
    {psm_ct32, Colour::rgba32, 0},   {psm_z32, Colour::rgba32, 0},   {psm_ct24, Colour::rgb24, 0},
    {psm_z24, Colour::rgb24, 0},     {psm_ct16, Colour::rgb16, 0},   {psm_ct16s, Colour::rgb16, 0},
    {psm_z16, Colour::rgb16, 0},     {psm_z16s, Colour::rgb16, 0},   {psm_t8, Colour::palette, 0},
    {psm_t4, Colour::palette, 0},    {psm_t8h, Colour::palette, 24}, {psm_t4hl, Colour::palette, 24},
    {psm_t4hh, Colour::palette, 28},
};
// Indexed by the six-bit psm. The defaults go in first, because filling them after the rules would
// wipe the rules out.
constexpr auto rule_of_psm = [] {
    std::array<TexelRule, 64> rules{};
    for (std::uint32_t psm = 0; psm < rules.size(); ++psm)
        rules[psm] = {psm, Colour::unsupported, 0};
    for (const TexelRule& rule : texel_rules)
        rules[rule.psm] = rule;
    return rules;
}();

std::atomic<bool> unsupported_logged{false};

void note_unsupported(std::uint32_t psm, std::uint64_t tex0) {
    unsupported_texels_total.fetch_add(1, std::memory_order_relaxed);
    // The exchange lets one caller through, so the file holds the first unsupported texel even
    // when several threads meet one, while the counter above takes them all.
    if (unsupported_logged.exchange(true))
        return;
    if (std::FILE* file = std::fopen(".cache/native/gs_unsupported.txt", "w")) {
        std::fprintf(file, "TexelRaw: psm %02X tex0 %016" PRIX64 "\n", psm, tex0);
        std::fclose(file);
    }
}

Rgba texel_of(std::uint64_t tex0, std::uint32_t psm, std::uint32_t raw) {
    const TexelRule& rule = rule_of_psm[psm & 0x3F];
    const std::uint64_t texa = registers.texa;
    const std::int32_t ta0 = std::int32_t(texa & 0xFF);
    const bool aem = (texa >> 15) & 1;
    switch (rule.colour) {
    case Colour::rgba32:
        return {std::int32_t(raw & 0xFF), std::int32_t(raw >> 8 & 0xFF), std::int32_t(raw >> 16 & 0xFF),
                std::int32_t(raw >> 24)};
    case Colour::rgb24:
        return {std::int32_t(raw & 0xFF), std::int32_t(raw >> 8 & 0xFF), std::int32_t(raw >> 16 & 0xFF),
                aem && (raw & 0xFFFFFF) == 0 ? 0 : ta0};
    case Colour::rgb16: {
        Rgba c = Expand16(raw, texa);
        // The mask leaves out bit 15, so 0x0000 and 0x8000 both count as black here; one whose
        // expanded alpha differs from TA0 keeps that alpha.
        if (aem && (raw & 0x7FFF) == 0 && c.a == ta0)
            c.a = 0;
        return c;
    }
    case Colour::palette:
        // For PSMT4HH the shift is 28, so a raw value of 0xA0000000 looks up index 0xA.
        return PaletteColor(tex0, raw >> rule.index_shift);
    case Colour::unsupported:
        break;
    }
    note_unsupported(psm, tex0);
    return {0, 0, 0, 0};
}

} // namespace

std::uint32_t TextureLayoutPsm(std::uint32_t psm) {
    return psm == psm_t8h || psm == psm_t4hl || psm == psm_t4hh ? psm_ct32 : psm;
}

std::uint32_t PaletteIndexShift(std::uint32_t psm) {
    return rule_of_psm[psm & 0x3F].index_shift;
}

Rgba FetchTexel(const Layout& layout, std::uint64_t tex0, std::uint32_t psm, std::uint32_t x,
                std::uint32_t y) {
    return texel_of(tex0, psm, read_pixel(layout, x, y));
}

Rgba DecodeTexel(std::uint64_t tex0, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t psm = std::uint32_t(tex0 >> 20) & 0x3F;
    const std::uint32_t layout_psm = TextureLayoutPsm(psm);
    const std::uint32_t address =
        PixelAddress(layout_psm, std::uint32_t(tex0) & 0x3FFF, std::uint32_t(tex0 >> 14) & 0x3F, x, y);
    // The address already includes the base and width from TEX0, so this layout is made with base
    // 0 and width 1.
    return texel_of(tex0, psm, read_at(MakeLayout(layout_psm, 0, 1), address));
}

namespace testing {

void reset_texels() {
    unsupported_logged = false;
}

} // namespace testing

} // namespace gs
