// The sound unit run without output or threads: the control operations, then blocks mixed on demand.
#pragma once

#include "native/audio/audio.h"
#include "native/audio/switches.h"
#include "native/audio/tests/adpcm_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace audio::testing {

// Stream data in memory: the read callback's whole space, and the length of every read asked for.
inline std::vector<std::uint8_t> stream_space;
inline std::vector<std::uint64_t> read_lengths;

inline bool read_stream_space(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) {
    read_lengths.push_back(length);
    if (offset > stream_space.size() || length > stream_space.size() - offset)
        return false;
    std::memcpy(destination, stream_space.data() + offset, length);
    return true;
}

// Samples as the mixer adds them: full volume, no envelope.
inline float as_mix(std::int32_t sample) {
    return static_cast<float>(sample) / 32768.0f;
}

class SoundUnit : public ::testing::Test {
protected:
    void SetUp() override {
        set_switches({});
        reset_unit();
        run_without_output(true);
        stream_space.clear();
        read_lengths.clear();
    }
    void TearDown() override { run_without_output(false); }

    struct Mix {
        std::vector<float> left, right;
    };
    static Mix mix(int blocks) {
        std::vector<float> both(static_cast<std::size_t>(blocks) * 512);
        mix_blocks(both.data(), blocks);
        Mix m;
        for (std::size_t i = 0; i < both.size(); i += 2) {
            m.left.push_back(both[i]);
            m.right.push_back(both[i + 1]);
        }
        return m;
    }
    static void upload(std::uint32_t address, const std::vector<std::uint8_t>& data) {
        write_sound_ram(address, data.data(), static_cast<std::uint32_t>(data.size()));
    }
};

} // namespace audio::testing
