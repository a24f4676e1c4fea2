// The sound output's own queue on SDL's disk driver, which writes what it plays to a file. SDL picks its
// driver when its audio starts, so each test stops SDL's audio first and its driver counts.
#include "host/audio.h"
#include "host/sdl.h"

#include "host/tests/pcm_file.h"
#include "host/tests/temp_folder.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class AudioOut : public ::testing::Test {
protected:
    // Stopping the audio subsystem here lets the SDL_AUDIODRIVER value that the test body sets
    // afterwards take effect when the output opens.
    void SetUp() override { host::testing::stop_sdl(SDL_INIT_AUDIO); }
};

TEST_F(AudioOut, PlaysQueuedBuffersInOrderAtItsGainAndSilenceWhenNoneIsQueued) {
    const fs::path folder = host::testing::fresh_temp_folder("audio_out");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    // The buffers hold 1000 and -2000 throughout, so a gain of 0.5 must give 500 and -1000, and a
    // gain of 0 only zeros.
    const struct {
        float gain;
        std::int16_t first, second; // what the two buffers sound as
    } cases[] = {{1.0f, 1000, -2000}, {0.5f, 500, -1000}, {0.0f, 0, 0}};
    for (const auto& c : cases) {
        // Each gain records to a file of its own, named before the output opens, so no case reads
        // the sound of another.
        const fs::path file = folder / ("gain" + std::to_string(c.gain) + ".raw");
        ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        // 256 frames of two channels are 512 samples; submit counts frames, the comparisons below
        // count samples.
        const std::vector<std::int16_t> a(2 * 256, 1000), b(2 * 256, -2000);
        // Declared before the output, so the counter outlives the object whose callback increments
        // it.
        std::atomic<int> ends{0};
        host::AudioOut out;
        std::string error;
        ASSERT_TRUE(out.open([&] { ++ends; }, &error)) << error;
        out.set_gain(c.gain);
        ASSERT_TRUE(out.submit(a.data(), 256));
        ASSERT_TRUE(out.submit(b.data(), 256));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The wait ends with the second callback or after five seconds, so a stalled output fails
        // the checks instead of hanging the test.
        while (ends < 2 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // silence after them
        EXPECT_EQ(out.queued(), 0u);
        out.close();
        EXPECT_EQ(ends, 2);

        // Read only after close, when the output is done with the file.
        const std::vector<std::int16_t> got = host::testing::read_pcm16(file);
        // The device may play silence before the first buffer arrives, so the comparison starts at
        // the first sample with the expected value. At gain 0 the buffers cannot be told from
        // silence and it starts at 0.
        const std::size_t first = c.gain == 0 ? 0 : std::find(got.begin(), got.end(), c.first) - got.begin();
        // Room for three blocks of 512 samples: both buffers and the silence after them.
        ASSERT_GE(got.size(), first + 3 * 512) << c.gain;
        for (std::size_t i = 0; i < first; ++i)
            ASSERT_EQ(got[i], 0) << i; // silence until the first buffer came
        for (std::size_t i = 0; i < 512; ++i) {
            ASSERT_EQ(got[first + i], c.first) << c.gain << " sample " << i;
            ASSERT_EQ(got[first + 512 + i], c.second) << c.gain << " sample " << i;
            ASSERT_EQ(got[first + 1024 + i], 0) << c.gain << " sample " << i;
        }
    }
    fs::remove_all(folder);
}

TEST_F(AudioOut, QueuesAtMostSixteenBuffersAndNothingWhileClosed) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // 48000 frames a buffer, long enough that none should finish while the loop fills the queue;
    // otherwise a slot would come free and the refusal below would not be seen.
    const std::vector<std::int16_t> long_buffer(2 * 48000, 1);
    host::AudioOut out;
    EXPECT_FALSE(out.submit(long_buffer.data(), 48000));
    std::string error;
    ASSERT_TRUE(out.open([] {}, &error)) << error;
    for (std::size_t i = 0; i < host::AudioOut::max_queued; ++i)
        EXPECT_TRUE(out.submit(long_buffer.data(), 48000)) << i;
    EXPECT_FALSE(out.submit(long_buffer.data(), 48000));
    EXPECT_EQ(out.queued(), host::AudioOut::max_queued);
    out.close();
    // Closing drops the buffers that have not been played.
    EXPECT_EQ(out.queued(), 0u);
    EXPECT_FALSE(out.is_open());
}

TEST_F(AudioOut, AnUnknownDriverFailsWithSdlsTextAndLeavesNothingOpen) {
    ::setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    host::AudioOut out;
    std::string error;
    // The failure has to come back through the return value and the text, with the output still
    // closed.
    EXPECT_FALSE(out.open([] {}, &error));
    EXPECT_EQ(error, "Audio target 'no_such_driver' not available");
    EXPECT_FALSE(out.is_open());
}

} // namespace
