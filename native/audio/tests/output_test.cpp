// The unit with real output and its own threads. SDL picks its audio driver when its audio starts, so
// each test stops SDL's audio first and its driver counts: the disk driver writes what it plays to a
// file that sox measures.
#include "host/sdl.h"
#include "host/tests/temp_folder.h"
#include "native/audio/tests/sound_measure.h"
#include "native/audio/tests/sound_unit.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace audio::testing {
namespace {

// Plays generated sines as voices and streams through the running unit and checks the file the
// disk driver wrote. A measured test picks the driver with use_disk, calls init, starts the sound,
// polls until it has ended and calls shutdown before it reads the file. The unit is one global
// object, so SetUp resets it before each test and TearDown stops it even after a failed ASSERT.
// The last test uses the dummy driver and checks only that the threads keep working while streams
// start and stop.
constexpr std::uint32_t full = 0x3FFF;
constexpr std::uint32_t sample_at = 0x1000;

// The qualified name is needed: a plain measure would find only this two-argument function, which
// hides the one that takes the path of sox.
Level measure(const fs::path& raw, int channel) {
    return audio::testing::measure(QOR_SOX, raw, channel);
}

void expect_sine(const Level& got, double amplitude, const char* what) {
    EXPECT_NEAR(got.frequency, 1000, 25) << what;
    EXPECT_NEAR(got.maximum, amplitude / 32768, 0.02) << what;
    EXPECT_NEAR(got.rms, amplitude / 32768 / std::sqrt(2.0), 0.02) << what;
}

// Gives up after 10 s, so a sound that never ends fails the test instead of hanging it. The
// failure does not return from the caller, which still reaches its shutdown.
template <typename Done> void wait_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done());
}

// About a second of a 1 kHz sine that ends.
std::vector<std::uint8_t> second_of_sine(double amplitude) {
    std::vector<std::uint8_t> data = encode_adpcm(sine(1000, amplitude, 48000));
    // The end flag on the last block stops the voice by itself, which is what
    // play_voice_to_its_end waits for.
    set_flags(data, data.size() / block_bytes - 1, flag_end);
    return data;
}

void play_voice_to_its_end(const std::vector<std::uint8_t>& data) {
    // Uploads before the key on, so that the mix never meets half-written data. Pitch 4096 takes
    // one source sample a frame, which keeps the sine at 1 kHz.
    write_sound_ram(sample_at, data.data(), static_cast<std::uint32_t>(data.size()));
    voice_setup(0, sample_at, 4096, full, full);
    voice_key_on(0);
    wait_until([] { return !voice_state(0, nullptr, nullptr); });
}

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        folder = host::testing::fresh_temp_folder("sound_output");
        set_switches({});
        reset_unit();
        host::testing::stop_sdl(SDL_INIT_AUDIO);
    }
    void TearDown() override {
        shutdown();
        fs::remove_all(folder);
    }
    void use_disk(const std::string& name) {
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        device_file = folder / name;
        ::setenv("SDL_DISKAUDIOFILE", device_file.c_str(), 1);
    }
    fs::path folder, device_file;
};

TEST_F(Output, AVoiceAndAStereoStreamSoundAtTheirPitchAndLevel) {
    use_disk("voice.raw");
    ASSERT_TRUE(init()) << error_text();
    play_voice_to_its_end(second_of_sine(16000));
    shutdown();
    expect_sine(measure(device_file, 1), 16000, "voice, left");
    expect_sine(measure(device_file, 2), 16000, "voice, right");

    // One chunk of 0x8000 bytes a channel: 1.19 s.
    use_disk("stream.raw");
    ASSERT_TRUE(init()) << error_text();
    // Each channel is 2048 blocks of 16 bytes, exactly one interleave. The right side has half the
    // amplitude, so swapped channels would fail the level check.
    stream_space = interleave_stereo(encode_adpcm(sine(1000, 16000, 2048 * 28)),
                                     encode_adpcm(sine(1000, 8000, 2048 * 28)), 0x8000);
    stream_start(0, read_stream_space, 0, static_cast<std::uint32_t>(stream_space.size()), 2, 0x8000, 4096,
                 full, full);
    wait_until([] { return !stream_active(0); });
    shutdown();
    expect_sine(measure(device_file, 1), 16000, "stream, left");
    expect_sine(measure(device_file, 2), 8000, "stream, right");
}

TEST_F(Output, TheSilentSwitchSilencesTheDeviceButNotTheDump) {
    use_disk("device.raw");
    fs::create_directories(folder / ".cache/native");
    const fs::path here = fs::current_path();
    fs::current_path(folder);
    set_switches({.silent = true, .dump_audio = true});
    // The result is only kept here. An ASSERT would return at once and leave the process in the
    // temporary folder, which it entered because the dump's path is relative.
    const bool started = init();
    if (started)
        play_voice_to_its_end(second_of_sine(16000));
    shutdown();
    fs::current_path(here);
    ASSERT_TRUE(started) << error_text();
    const std::vector<std::int16_t> device = host::testing::read_pcm16(device_file);
    // Two samples a frame make this more than one second of sound. An empty file would pass the
    // check for zeros.
    EXPECT_GT(device.size(), 2u * 48000);
    EXPECT_TRUE(std::all_of(device.begin(), device.end(), [](std::int16_t s) { return s == 0; }));
    expect_sine(measure(folder / ".cache/native/audio.raw", 1), 16000, "dump");
}

TEST_F(Output, StartsAndStopsAgainInOneProcess) {
    const std::vector<std::uint8_t> data = encode_adpcm(sine(1000, 16000, 200 * 28)); // a tenth of a second
    for (int round = 0; round < 3; ++round) {
        // A file for each round, so that sound from an earlier round cannot pass for this one's.
        use_disk("round" + std::to_string(round) + ".raw");
        ASSERT_TRUE(init()) << error_text();
        EXPECT_TRUE(init()); // already running
        EXPECT_TRUE(is_ready());
        std::vector<std::uint8_t> ending = data;
        set_flags(ending, 199, flag_end);
        play_voice_to_its_end(ending);
        shutdown();
        EXPECT_FALSE(is_ready());
        const std::vector<std::int16_t> played = host::testing::read_pcm16(device_file);
        EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](std::int16_t s) { return s != 0; }))
            << round;
    }
}

TEST_F(Output, AnUnknownDriverLeavesSoundOffWithSdlsReason) {
    ::setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    EXPECT_FALSE(init());
    EXPECT_STREQ(error_text(), "audio device unavailable: Audio target 'no_such_driver' not available");
    EXPECT_FALSE(is_ready());
    stream_space.assign(16384, 0);
    stream_start(0, read_stream_space, 0, 16384, 1, 0, 4096, full, full);
    EXPECT_FALSE(stream_active(0));
    shutdown(); // nothing to stop
}

// Reads that take a while, so that starts and stops often meet a read in flight.
std::vector<std::uint8_t> slow_space;
// Called with the audio mutex released, so slow_space must not change while the threads run.
// Offsets wrap, so a segment of 0x20000 bytes reads well from only 65536.
bool slow_read(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    for (std::uint64_t i = 0; i < length; ++i)
        destination[i] = slow_space[(offset + i) % slow_space.size()];
    return true;
}

TEST_F(Output, StreamsStartAndStopWhileTheThreadsReadAndMix) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    slow_space = encode_adpcm(sine(1000, 12000, 4096 * 28));
    const std::vector<std::uint8_t> voice = encode_adpcm(sine(440, 8000, 100 * 28));
    write_sound_ram(sample_at, voice.data(), static_cast<std::uint32_t>(voice.size()));
    ASSERT_TRUE(init()) << error_text();
    std::mt19937 random(34);
    for (int step = 0; step < 400; ++step) {
        const int stream = static_cast<int>(random() % 4);
        switch (random() % 6) {
        case 0:
        case 1:
            // Streams 0 and 2 are mono, 1 and 3 stereo. Offsets are multiples of 16, so each read
            // begins on a block.
            stream_start(stream, slow_read, random() % 4096 * 16, 0x20000, 1 + stream % 2, 2048, 4096, full,
                         full);
            break;
        case 2:
            stream_stop(stream);
            break;
        case 3:
            stream_queue_segment(stream, 0, 0x8000);
            break;
        case 4:
            stream_set_pitch(stream, static_cast<std::uint16_t>(random() % 3 * 4096));
            stream_set_volume(stream, static_cast<int>(random() % 0x4000), -1);
            break;
        default:
            voice_setup(stream, sample_at, 4096, full, full);
            voice_key_on(stream);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    }
    // The loop uses only streams 0 to 3, so this one is untouched. Its 114688 frames last about
    // 2.4 s, which leaves it playing when shutdown comes after a tenth of a second.
    stream_start(5, slow_read, 0, 0x20000, 2, 2048, 4096, full, full);
    wait_until([] { return stream_position(5) > 4800; }); // a tenth of a second played
    shutdown();
    EXPECT_FALSE(is_ready());
}

} // namespace
} // namespace audio::testing
