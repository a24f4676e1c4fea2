// The PS-ADPCM decoder over hand-made blocks.
#include "native/audio/adpcm.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using audio::decode_adpcm_block;

// Each row decodes one block whose first two nibbles are given and whose other nibbles are zero.
// Filter 2, for example: (115 * 1000 - 52 * 500 + 32) >> 6 = 1391, then from 1391 and 1000 comes
// 1687.
TEST(AdpcmDecoder, FiltersShiftsAndClampsGiveTheSoundProcessorsSamples) {
    struct Case {
        const char* rule;
        std::uint8_t header; // filter << 4 | shift
        int first, second;   // the first two nibbles
        std::int32_t h0, h1; // history, newest first
        std::int32_t expect0, expect1;
    } cases[] = {
        {"filter 0 at shift 12: the nibble itself", 0x0C, 1, 0xF, 1000, 500, 1, -1},
        {"filter 0 at shift 0: the nibble times 4096", 0x00, 1, 0xF, 1000, 500, 4096, -4096},
        {"filter 1 predicts 60/64 of the newest", 0x1C, 0, 0, 1000, 500, 938, 879},
        {"filter 2 predicts 115/64 and -52/64", 0x2C, 0, 0, 1000, 500, 1391, 1687},
        {"filter 3 predicts 98/64 and -55/64", 0x3C, 0, 0, 1000, 500, 1102, 828},
        {"filter 4 predicts 122/64 and -60/64", 0x4C, 0, 0, 1000, 500, 1438, 1804},
        {"filter 5 acts as 4", 0x5C, 0, 0, 1000, 500, 1438, 1804},
        {"filter 9 acts as 4", 0x9C, 0, 0, 1000, 500, 1438, 1804},
        {"filter 15 acts as 4", 0xFC, 0, 0, 1000, 500, 1438, 1804},
        {"the prediction shifts arithmetically", 0x2C, 0, 0, -1000, 0, -1797, -2416},
        {"shift 13 makes the nibble contribute nothing", 0x0D, 7, 8, 1000, 500, 0, 0},
        {"shift 14 makes the nibble contribute nothing", 0x1E, 7, 7, 1000, 0, 938, 879},
        {"shift 15 makes the nibble contribute nothing", 0x0F, 7, 8, 0, 0, 0, 0},
        {"clamped at the top", 0x10, 7, 0, 32767, 0, 32767, 30719},
        {"clamped at the bottom", 0x10, 8, 0, -32768, 0, -32768, -30720},
    };
    for (const Case& c : cases) {
        // The 0x5A flags byte must come back as the result, and the first nibble sits in the low
        // half of its byte.
        std::uint8_t block[16] = {c.header, 0x5A, static_cast<std::uint8_t>(c.first | c.second << 4)};
        std::int32_t history[2] = {c.h0, c.h1};
        std::int16_t out[28] = {};
        EXPECT_EQ(decode_adpcm_block(block, history, out), 0x5A) << c.rule;
        EXPECT_EQ(out[0], c.expect0) << c.rule;
        EXPECT_EQ(out[1], c.expect1) << c.rule;
        EXPECT_EQ(history[0], out[27]) << c.rule; // the history follows the last samples
        EXPECT_EQ(history[1], out[26]) << c.rule;
    }
}

TEST(AdpcmDecoder, NibblesComeLowFirstAndTheStrideSpacesTheSamples) {
    std::uint8_t block[16] = {0x0C, 0};
    // Byte 3 becomes 0x43 and must decode to 3, then 4; swapped halves would give 4, 3. Values
    // stay within 0 to 7, so no nibble reads as negative.
    for (int i = 0; i < 14; ++i)
        block[2 + i] = static_cast<std::uint8_t>((i % 8) | ((7 - i % 8) << 4));
    std::int32_t history[2] = {0, 0};
    std::int16_t out[56] = {};
    // With filter 0 and shift 12 each sample equals its nibble, and stride 2 writes into every
    // second slot.
    decode_adpcm_block(block, history, out, 2);
    for (int i = 0; i < 28; ++i) {
        // The slots between must still hold the zeros that out began with.
        EXPECT_EQ(out[2 * i], (i & 1) ? 7 - (i / 2) % 8 : (i / 2) % 8) << i;
        EXPECT_EQ(out[2 * i + 1], 0) << i;
    }
}

} // namespace
