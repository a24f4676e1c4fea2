// The mix as it goes out, written to a raw file (48 kHz, stereo, signed 16-bit) for listening later.
#pragma once

#include <cstdint>
#include <cstdio>

namespace audio {

class MixDump {
public:
    static constexpr std::uint64_t ten_minutes = 28'800'000; // frames

    // Takes the file (null: no dump) and writes at most max_frames, in whole blocks.
    explicit MixDump(std::FILE* file, std::uint64_t max_frames = ten_minutes)
        : file_(file), max_(max_frames) {}
    MixDump(const MixDump&) = delete;
    MixDump& operator=(const MixDump&) = delete;
    ~MixDump();

    // Appends frames (interleaved); flushes every 5 seconds of sound so a killed run keeps most of it.
    void append(const std::int16_t* samples, std::uint32_t frames);

private:
    std::FILE* file_;
    std::uint64_t max_;
    std::uint64_t written_ = 0;
};

} // namespace audio
