// The PS-ADPCM block, the sound processor's sample format (also that of VAG files): 16 bytes, a header
// byte (shift in the low 4 bits, filter in the high 4), a flags byte, then 28 four-bit samples, low
// nibble first.
#pragma once

#include <cstdint>

namespace audio {

inline constexpr int block_bytes = 16;
inline constexpr int block_samples = 28;

// Flags byte: the sample ends here; with end, continue at the loop address; this block is the loop address.
inline constexpr std::uint8_t flag_end = 1;
inline constexpr std::uint8_t flag_repeat = 2;
inline constexpr std::uint8_t flag_loop_start = 4;

// A block that ends the sample without repeating it.
inline bool ends_without_repeat(std::uint8_t flags) {
    return (flags & (flag_end | flag_repeat)) == flag_end;
}

// Decodes the 28 samples of the block into output[0], output[stride], ... with the predictor history
// (newest first), which it advances. Returns the flags byte.
std::uint8_t decode_adpcm_block(const std::uint8_t* block, std::int32_t history[2], std::int16_t* output,
                                int stride = 1);

} // namespace audio
