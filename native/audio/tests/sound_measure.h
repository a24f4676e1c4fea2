// What sox measures of sound that SDL's disk audio driver wrote: 48 kHz stereo signed 16-bit.
#pragma once

#include "host/process.h"
#include "host/tests/pcm_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace audio::testing {

struct Level {
    double frequency = 0, maximum = 0, rms = 0;
};

inline double stat_value(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name);
    if (at == std::string::npos)
        return -1;
    std::istringstream in(text.substr(text.find(':', at) + 1));
    double value = -1;
    in >> value;
    return value;
}

// One channel (1 left, 2 right) of the sound between the first and the last frame that is not silent.
inline Level measure(const std::filesystem::path& sox, const std::filesystem::path& raw, int channel) {
    const std::vector<std::int16_t> samples = host::testing::read_pcm16(raw);
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0) {
            first = std::min(first, i / 2);
            last = i / 2;
        }
    if (first > last)
        return {};
    const std::filesystem::path sound = raw.string() + ".sound";
    std::ofstream(sound, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data() + 2 * first),
               static_cast<std::streamsize>((last + 1 - first) * 4));
    const host::ProcessResult r =
        host::run_process(sox, {"-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "2",
                                sound.string(), "-n", "remix", std::to_string(channel), "stat"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return {stat_value(r.output, "Rough   frequency"), stat_value(r.output, "Maximum amplitude"),
            stat_value(r.output, "RMS     amplitude")};
}

} // namespace audio::testing
