// Real sound end to end: a packaged program starts music from a disc file through the streaming
// commands and polls until it has ended, in the fixture runtime with SDL's disk audio driver; sox
// measures what was played.
#include "data/tests/fixture_disc.h"
#include "native/audio/tests/adpcm_encoder.h"
#include "native/audio/tests/sound_measure.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A stereo stream of one interleave chunk a channel (0x8000 bytes, 1.19 s): a 1 kHz sine on both.
std::vector<std::uint8_t> stereo_sine() {
    const std::vector<std::uint8_t> channel =
        audio::testing::encode_adpcm(audio::testing::sine(1000, 12000, 57344));
    std::vector<std::uint8_t> file(channel);
    file.insert(file.end(), channel.begin(), channel.end());
    return file;
}

TEST(MusicRun, APackagedProgramPlaysMusicFromTheDisc) {
    const fs::path work = qor::testing::fresh_folder("music");
    const fs::path library = work / "qorcode.so";
    qor::testing::package_program(QOR_RECOMPILER, QOR_MUSIC_ELF, library);
    const fs::path disc = qor::testing::fixture_disc_of(QOR_MUSIC_ELF, work);
    const std::vector<std::uint8_t> music = stereo_sine();
    ASSERT_EQ(music.size(), 0x10000u);
    std::ofstream(disc / "KVXQOR/IRX243/VSSVER.SCC", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(music.data()), static_cast<std::streamsize>(music.size()));
    qor::testing::write_table(work / "disc.tsv", qor::testing::table_of_folder(disc));

    const fs::path sound = work / "sound.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
    ::setenv("QOR_FAST_BOOT", "1", 1);
    const qor::testing::FixtureRun r =
        qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, QOR_MUSIC_ELF, library, work, {"--seconds", "30"});
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::unsetenv("SDL_DISKAUDIOFILE");
    ::unsetenv("QOR_FAST_BOOT");

    EXPECT_NE(r.output.find("Stopped: the game called Exit(7)"), std::string::npos) << r.output;
    EXPECT_EQ(r.log.find("cmd 1C"), std::string::npos) << "command 28 is not logged at level 0";
    EXPECT_NE(r.log.find("cmd 1E stream 0 args"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("cmd 01 stream 0 args 002E 3FFF 3FFF 1000"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(" music ended"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("fast boot: main menu reached at game second "), std::string::npos) << r.log;
    for (int channel : {1, 2}) {
        const audio::testing::Level level = audio::testing::measure(QOR_SOX, sound, channel);
        EXPECT_NEAR(level.frequency, 1000, 25) << "channel " << channel;
        EXPECT_GT(level.maximum, 0.2) << "channel " << channel;
    }
}

} // namespace
