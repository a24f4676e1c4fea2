// Writes the sample program's sound: a short chime (a tone that dies away) as PS-ADPCM, its last block
// marked as the end so the voice stops by itself. The fixture disc carries it for the program to play.
#include "native/audio/tests/adpcm_encoder.h"
#include "sample/sample.h"

#include <cmath>
#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    constexpr int frames = SAMPLE_SOUND_RATE / 2;
    std::vector<std::int16_t> tone = audio::testing::sine(880, 12000, frames, SAMPLE_SOUND_RATE);
    for (int i = 0; i < frames; ++i)
        tone[std::size_t(i)] = static_cast<std::int16_t>(tone[std::size_t(i)] * std::exp(-6.0 * i / frames));
    std::vector<std::uint8_t> data = audio::testing::encode_adpcm(tone);
    audio::testing::set_flags(data, data.size() / audio::block_bytes - 1, audio::flag_end);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
