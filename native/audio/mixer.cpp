// One block of the mix: the voices, then the streams, and the limiter that follows.
#include "native/audio/switches.h"
#include "native/audio/unit.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {
constexpr float limit = 0.9f;
constexpr float recovery = 256.0f / 14400; // per block: from 0 to full gain in 0.3 s
} // namespace

void mix_block(float* mix) {
    std::fill(mix, mix + block_floats, 0.0f);
    Unit& u = unit();
    const AudioOnly only = switches().only;
    if (only != AudioOnly::streams)
        for (Voice& v : u.voices)
            mix_voice(v, mix);
    for (Stream& s : u.streams)
        if (s.active && !s.paused) {
            const std::uint64_t before = s.frames_consumed;
            mix_stream(s, mix, only != AudioOnly::voices);
            u.counts.stream_frames += s.frames_consumed - before;
        }
}

void apply_limiter(float* mix, float& gain) {
    float peak = 0;
    for (int i = 0; i < block_floats; ++i)
        peak = std::max(peak, std::fabs(mix[i]));
    const float target = gain * peak > limit ? limit / peak : std::min(gain + recovery, 1.0f);
    if (target < gain) {
        for (int i = 0; i < block_floats; ++i)
            mix[i] *= target;
    } else if (gain != 1.0f) { // at full gain the ramp leaves every sample as it is
        for (int f = 0; f < block_frames; ++f) {
            const float g = gain + (target - gain) * static_cast<float>(f) / block_frames;
            mix[2 * f] *= g;
            mix[2 * f + 1] *= g;
        }
    }
    gain = target;
}

} // namespace audio
