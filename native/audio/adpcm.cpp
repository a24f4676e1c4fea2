#include "native/audio/adpcm.h"

#include <algorithm>

namespace audio {

namespace {
// Filters 5-15 act as filter 4.
constexpr std::int32_t k0[5] = {0, 60, 115, 98, 122};
constexpr std::int32_t k1[5] = {0, 0, -52, -55, -60};
} // namespace

std::uint8_t decode_adpcm_block(const std::uint8_t* block, std::int32_t history[2], std::int16_t* output,
                                int stride) {
    const int filter = std::min(block[0] >> 4, 4);
    const int shift = block[0] & 15;
    const std::int32_t a = k0[filter], b = k1[filter];
    std::int32_t h0 = history[0], h1 = history[1];
    for (int i = 0; i < block_samples; ++i) {
        const int byte = block[2 + i / 2];
        const int nibble = (i & 1) ? byte >> 4 : byte & 15;
        // The nibble sign-extended, in the top 4 bits of a 16-bit value; shifts past 12 leave nothing.
        const std::int32_t d = shift > 12 ? 0 : static_cast<std::int16_t>(nibble << 12) >> shift;
        const std::int32_t s = std::clamp(d + ((a * h0 + b * h1 + 32) >> 6), -32768, 32767);
        h1 = h0;
        h0 = s;
        output[i * stride] = static_cast<std::int16_t>(s);
    }
    history[0] = h0;
    history[1] = h1;
    return block[1];
}

} // namespace audio
