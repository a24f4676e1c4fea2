/*
 * Appends interleaved sample blocks to a raw file it owns.
 */
#include "native/audio/dump.h"

namespace audio {

namespace {
constexpr std::uint64_t flush_every = 240'000; // frames: 5 seconds
}

MixDump::~MixDump() {
    if (file_)
        std::fclose(file_);
}

void MixDump::append(const std::int16_t* samples, std::uint32_t frames) {
    if (!file_ || written_ >= max_)
        return;
    std::fwrite(samples, sizeof(std::int16_t) * 2, frames, file_);
    written_ += frames;
    // Passing 240,000 brings the count to 240,128: remainder 128, under 256, so it flushes.
    if (written_ % flush_every < frames)
        std::fflush(file_);
}

} // namespace audio
