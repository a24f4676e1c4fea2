// A small PS-ADPCM encoder for test data: each block takes the filter and shift that decode closest to
// the input, tracking the decoder's own history, so the decoded sound follows the input closely.
#pragma once

#include "native/audio/adpcm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace audio::testing {

inline std::vector<std::int16_t> sine(double frequency, double amplitude, int frames, int rate = 48000) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate)));
    return out;
}

// Encodes the samples (padded with zeros to whole blocks) into blocks with flags 0.
inline std::vector<std::uint8_t> encode_adpcm(const std::vector<std::int16_t>& samples) {
    constexpr std::int32_t k0[5] = {0, 60, 115, 98, 122};
    constexpr std::int32_t k1[5] = {0, 0, -52, -55, -60};
    const std::size_t blocks = (samples.size() + block_samples - 1) / block_samples;
    std::vector<std::uint8_t> out(blocks * block_bytes, 0);
    std::int32_t history[2] = {0, 0};
    for (std::size_t b = 0; b < blocks; ++b) {
        std::int32_t input[block_samples] = {};
        for (int i = 0; i < block_samples && b * block_samples + i < samples.size(); ++i)
            input[i] = samples[b * block_samples + i];
        double best_error = std::numeric_limits<double>::max();
        std::uint8_t best[block_bytes] = {};
        std::int32_t best_history[2] = {0, 0};
        for (int filter = 0; filter < 5; ++filter)
            for (int shift = 0; shift <= 12; ++shift) {
                std::uint8_t block[block_bytes] = {};
                block[0] = static_cast<std::uint8_t>(filter << 4 | shift);
                std::int32_t h0 = history[0], h1 = history[1];
                double error = 0;
                for (int i = 0; i < block_samples; ++i) {
                    const std::int32_t predicted = (k0[filter] * h0 + k1[filter] * h1 + 32) >> 6;
                    const double wanted = static_cast<double>(input[i] - predicted) * (1 << shift) / 4096.0;
                    const int nibble = static_cast<int>(std::clamp<long>(std::lround(wanted), -8, 7));
                    const std::int32_t d = static_cast<std::int16_t>(nibble << 12) >> shift;
                    const std::int32_t s = std::clamp(d + predicted, -32768, 32767);
                    error += static_cast<double>(s - input[i]) * (s - input[i]);
                    h1 = h0;
                    h0 = s;
                    block[2 + i / 2] |= static_cast<std::uint8_t>((nibble & 15) << ((i & 1) * 4));
                }
                if (error < best_error) {
                    best_error = error;
                    std::copy(block, block + block_bytes, best);
                    best_history[0] = h0;
                    best_history[1] = h1;
                }
            }
        std::copy(best, best + block_bytes, out.begin() + static_cast<std::ptrdiff_t>(b * block_bytes));
        history[0] = best_history[0];
        history[1] = best_history[1];
    }
    return out;
}

inline void set_flags(std::vector<std::uint8_t>& data, std::size_t block, std::uint8_t flags) {
    data[block * block_bytes + 1] = flags;
}

// Stereo stream data: chunks of interleave bytes of the left channel followed by as many of the right;
// a short last chunk holds what is left of each, split evenly.
inline std::vector<std::uint8_t> interleave_stereo(const std::vector<std::uint8_t>& left,
                                                   const std::vector<std::uint8_t>& right,
                                                   std::size_t interleave) {
    std::vector<std::uint8_t> out;
    const std::size_t length = std::min(left.size(), right.size());
    for (std::size_t at = 0; at < length; at += interleave) {
        const std::size_t n = std::min(interleave, length - at);
        out.insert(out.end(), left.begin() + static_cast<std::ptrdiff_t>(at),
                   left.begin() + static_cast<std::ptrdiff_t>(at + n));
        out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(at),
                   right.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return out;
}

// What the decoder makes of the blocks, from a zero history.
inline std::vector<std::int16_t> decode_all(const std::vector<std::uint8_t>& data) {
    std::vector<std::int16_t> out(data.size() / block_bytes * block_samples);
    std::int32_t history[2] = {0, 0};
    for (std::size_t b = 0; b < data.size() / block_bytes; ++b)
        decode_adpcm_block(data.data() + b * block_bytes, history, out.data() + b * block_samples);
    return out;
}

} // namespace audio::testing
