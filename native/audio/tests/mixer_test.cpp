// The voices, the mix and the limiter, mixed on demand without an output device.
#include "host/tests/temp_folder.h"
#include "native/audio/dump.h"
#include "native/audio/tests/sound_unit.h"
#include "native/audio/unit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace audio::testing {
namespace {

constexpr std::uint32_t sample_at = 0x1000;
constexpr std::uint32_t silence_at = 0x100000; // sound RAM that stays zero
constexpr std::uint32_t full = 0x3FFF;         // full volume
constexpr int attack = 64;                     // frames until the envelope is at 1

using Voices = SoundUnit;

// 100 blocks of a 1 kHz sine; looping from block 1 when asked.
std::vector<std::uint8_t> sine_sample(bool looping) {
    // The encoder leaves all flags 0, so the plain sample has no end block and suits tests that
    // stop before its 2800 samples.
    std::vector<std::uint8_t> data = encode_adpcm(sine(1000, 12000, 100 * block_samples));
    if (looping) {
        set_flags(data, 1, flag_loop_start);
        set_flags(data, 99, flag_end | flag_repeat);
    }
    return data;
}

void play(int voice, std::uint32_t address, std::uint16_t pitch, std::uint32_t left = full,
          std::uint32_t right = full) {
    voice_setup(voice, address, pitch, left, right);
    voice_key_on(voice);
}

TEST_F(Voices, PitchStepsThroughTheSourceSamples) {
    const std::vector<std::uint8_t> data = sine_sample(false);
    const std::vector<std::int16_t> ref = decode_all(data);
    upload(sample_at, data);

    // 4096: one source sample per frame, a frame behind its interpolation partner.
    play(0, sample_at, 4096);
    Mix m = mix(2);
    // Starts past the attack, where the envelope no longer scales the samples; frame 65 must be
    // ref[64].
    for (int f = attack + 1; f < 512; ++f)
        ASSERT_FLOAT_EQ(m.left[f], as_mix(ref[f - 1])) << "frame " << f;

    // 2048: every sample twice as long, the midpoints between them.
    reset_unit();
    // reset_unit zeroes sound RAM too, so the sample has to go in again.
    upload(sample_at, data);
    play(0, sample_at, 2048);
    m = mix(2);
    // For k = 100, frame 201 plays ref[99] itself and frame 200 lies halfway between ref[98] and
    // ref[99]; k = 64 begins at frame 128, after the attack.
    for (int k = attack; k < 255; ++k) {
        ASSERT_FLOAT_EQ(m.left[2 * k + 1], as_mix(ref[k - 1])) << "frame " << 2 * k + 1;
        ASSERT_NEAR(m.left[2 * k], (as_mix(ref[k - 2]) + as_mix(ref[k - 1])) / 2, 1e-6) << "frame " << 2 * k;
    }

    // 0: the voice stays on its sample.
    voice_set_pitch(0, 0);
    m = mix(1);
    const float held = m.left[0];
    // Without this a voice gone silent would pass the loop below.
    EXPECT_NE(held, 0.0f);
    for (float s : m.left)
        ASSERT_EQ(s, held);
    EXPECT_TRUE(voice_state(0, nullptr, nullptr));
}

// Two voices play the same sample, one to each side, so equal sides mean equal steps. Voice 0 asks
// for too much twice, 0x5000 at setup and 0xFFFF through voice_set_pitch, and must match 0x3FFF
// both times.
TEST_F(Voices, PitchesAboveTheMaximumAreCutToIt) {
    // Four blocks at nearly four samples a frame take over 4000 samples, more than the 2800
    // uploaded, so the sample must loop.
    upload(sample_at, sine_sample(true));
    play(0, sample_at, 0x5000, full, 0); // left only
    play(1, sample_at, 0x3FFF, 0, full); // right only
    Mix m = mix(2);
    voice_set_pitch(0, 0xFFFF);
    Mix later = mix(2);
    m.left.insert(m.left.end(), later.left.begin(), later.left.end());
    m.right.insert(m.right.end(), later.right.begin(), later.right.end());
    for (std::size_t f = 0; f < m.left.size(); ++f)
        ASSERT_EQ(m.left[f], m.right[f]) << "frame " << f;
}

TEST_F(Voices, KeyOffFadesOutIn1440FramesAndEndsTheVoice) {
    upload(sample_at, sine_sample(true));
    play(0, sample_at, 4096);
    mix(2);
    voice_key_off(0);
    // Seven blocks are 1792 frames, which leaves 352 after the 1440 of the fade.
    const Mix m = mix(7);
    float late_level = 0;
    // A hundred frames hold two periods of the 48-frame sine, so its peak falls inside the window.
    for (int f = 1300; f < 1400; ++f)
        late_level = std::max(late_level, std::fabs(m.left[f]));
    EXPECT_GT(late_level, 0.0f);  // still sounding, quietly
    EXPECT_LT(late_level, 0.04f); // 100 frames before the end: under 7 % of the 0.37 peak
    for (std::size_t f = 1439; f < m.left.size(); ++f)
        ASSERT_EQ(m.left[f], 0.0f) << "frame " << f;
    EXPECT_FALSE(voice_state(0, nullptr, nullptr));
}

TEST_F(Voices, AKeyOnOfAPlayingVoiceFadesItsLastOutputThroughTheTail) {
    upload(sample_at, sine_sample(true));
    play(0, sample_at, 4096, full, full / 2);
    const Mix before = mix(1);
    const float last_left = before.left[255], last_right = before.right[255];
    // The level also matters further down: 0.97 to the 256th is about 0.0004, and 0.1 times that
    // is 0.00004, still over the 0.00001 floor, so the tail must reach into the second block.
    ASSERT_GT(std::fabs(last_left), 0.1f);

    // Zero bytes decode to silence and carry no end flag, so everything heard now is the tail
    // while the voice itself keeps playing.
    play(0, silence_at, 4096, full, full / 2); // the voice restarts on silence
    const Mix m = mix(3);
    float tail = 1.0f;
    for (int f = 0; f < 256; ++f) {
        ASSERT_NEAR(m.left[f], last_left * tail, 1e-6) << "frame " << f;
        ASSERT_NEAR(m.right[f], last_right * tail, 1e-6) << "frame " << f;
        tail *= 0.97f;
    }
    EXPECT_NE(m.left[511], 0.0f); // still above the floor through the second block
    for (int f = 512; f < 768; ++f)
        ASSERT_EQ(m.left[f], 0.0f) << "frame " << f; // cleared below 0.00001 after it
    EXPECT_TRUE(voice_state(0, nullptr, nullptr));
}

TEST_F(Voices, AnEndWithoutRepeatPlaysTheLastBlockThenSilence) {
    // Ten blocks are 280 samples, so the voice ends inside the second mixed block.
    std::vector<std::uint8_t> data = encode_adpcm(sine(1000, 12000, 10 * block_samples));
    set_flags(data, 9, flag_end);
    const std::vector<std::int16_t> ref = decode_all(data);
    upload(sample_at, data);
    play(0, sample_at, 4096);
    const Mix m = mix(2);
    for (int f = attack + 1; f < 280; ++f)
        ASSERT_FLOAT_EQ(m.left[f], as_mix(ref[f - 1])) << "frame " << f;
    for (int f = 280; f < 512; ++f)
        ASSERT_EQ(m.left[f], 0.0f) << "frame " << f;
    // The report's figures: one key-on, and the frames the voice sounded in (the last block ends at 280).
    EXPECT_EQ(stats().key_ons, 1u);
    EXPECT_EQ(stats().voice_frames, 280u);
    EXPECT_EQ(stats().bytes_uploaded, data.size());
    std::int32_t current = 0;
    // The voice no longer plays, yet its current block is still reported: 0x1000 + 9 * 16 =
    // 0x1090.
    EXPECT_FALSE(voice_state(0, &current, nullptr));
    EXPECT_EQ(current, static_cast<std::int32_t>(sample_at + 9 * block_bytes));
}

TEST_F(Voices, EndWithRepeatContinuesAtTheBlockThatMarkedTheLoopStart) {
    // Filter-0 blocks whose every sample names the block: block k plays 256 x (k + 1).
    std::vector<std::uint8_t> data(4 * block_bytes, 0);
    for (int k = 0; k < 4; ++k) {
        // Shift 4 turns nibble n into n * 4096 / 16 = 256 * n, and filter 0 adds no prediction, so
        // a block sounds the same on every pass.
        data[k * block_bytes] = 0x04; // filter 0, shift 4
        std::fill_n(data.begin() + k * block_bytes + 2, 14, static_cast<std::uint8_t>((k + 1) * 0x11));
    }
    set_flags(data, 1, flag_loop_start);
    set_flags(data, 3, flag_end | flag_repeat);
    upload(sample_at, data);
    play(0, sample_at, 4096);
    const Mix m = mix(3);
    // Blocks 0, 1, 2, 3, then 1, 2, 3 again and again.
    const auto block_of = [](int sample) {
        const int played = sample / block_samples;
        // Block 4 in playing order is 1 + 0 % 3 = 1, block 6 is 3, and block 7 is 1 again.
        return played < 4 ? played : 1 + (played - 4) % 3;
    };
    for (int f = attack + 1; f < 768; ++f) {
        const int block = block_of(f - 1);
        ASSERT_FLOAT_EQ(m.left[f], as_mix(256 * (block + 1))) << "frame " << f;
    }
    EXPECT_TRUE(voice_state(0, nullptr, nullptr));
}

TEST_F(Voices, OperationsIgnoreVoiceNumbersOutsideTheUnitAndKeyOnNeedsRunningSound) {
    upload(sample_at, sine_sample(true));
    for (int voice : {-1, 48}) {
        play(voice, sample_at, 4096);
        voice_key_off(voice);
        voice_set_volume(voice, full, full);
        EXPECT_FALSE(voice_state(voice, nullptr, nullptr));
    }
    // Ends the pretended output, so the key-on below must do nothing although the voice number is
    // valid.
    run_without_output(false);
    play(0, sample_at, 4096);
    std::int32_t start = 0;
    EXPECT_FALSE(voice_state(0, nullptr, &start));
    EXPECT_EQ(start, static_cast<std::int32_t>(sample_at)); // the setup still took effect
    EXPECT_EQ(stats().key_ons, 0u) << "no voice started";
    for (float s : mix(1).left)
        ASSERT_EQ(s, 0.0f);
}

// The gain is the low 15 bits over 16383, cut at 1: 0x8000 counts as 0, and 0xBFFF as 0x3FFF,
// which is full.
TEST(Volumes, FifteenBitValuesBecomeGainsFullAt0x3FFF) {
    const struct {
        std::uint32_t value;
        float gain;
    } cases[] = {{0, 0}, {0x2000, 0x2000 / 16383.0f}, {0x3FFF, 1}, {0x7FFF, 1}, {0x8000, 0}, {0xBFFF, 1}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(volume_of(c.value), c.gain) << std::hex << c.value;
}

TEST(Limiter, CutsAPeakAtOnceAndRecoversByAStepPerBlock) {
    std::vector<float> block(512, 1.0f);
    block[7] = -2.0f;
    float gain = 1.0f;
    apply_limiter(block.data(), gain); // 2.0 at gain 1: the whole block scaled by 0.45
    EXPECT_FLOAT_EQ(gain, 0.45f);
    EXPECT_FLOAT_EQ(block[7], -0.9f);
    EXPECT_FLOAT_EQ(block[0], 0.45f);
    EXPECT_FLOAT_EQ(block[511], 0.45f);

    std::vector<float> quiet(512, 0.5f);
    apply_limiter(quiet.data(), gain); // the gain rises along the block, frame by frame
    const float step = 256.0f / 14400;
    EXPECT_FLOAT_EQ(gain, 0.45f + step);
    // Indices 0 and 1 are the two sides of frame 0 and share its gain; index 256 is frame 128,
    // half a step up, and index 511 is frame 255, just short of a full step.
    EXPECT_FLOAT_EQ(quiet[0], 0.5f * 0.45f);
    EXPECT_FLOAT_EQ(quiet[1], 0.5f * 0.45f);
    EXPECT_FLOAT_EQ(quiet[256], 0.5f * (0.45f + step / 2));
    EXPECT_FLOAT_EQ(quiet[511], 0.5f * (0.45f + step * 255 / 256));

    // Starts at 1 because the quiet block above already took a step.
    int blocks = 1;
    while (gain < 1.0f) {
        std::vector<float> more(512, 0.5f);
        apply_limiter(more.data(), gain);
        ++blocks;
    }
    EXPECT_EQ(blocks, 31); // 0.45 + 31 steps passes 1, which is where the gain stops
    EXPECT_EQ(gain, 1.0f);

    std::vector<float> loud(512, 0.95f);
    gain = 0.5f; // a loud block while recovering still rises when 0.5 x 0.95 stays under 0.9
    apply_limiter(loud.data(), gain);
    EXPECT_FLOAT_EQ(gain, 0.5f + step);
    gain = 1.0f;
    // A peak of exactly 0.9 is not over the limit, and at full gain the samples must come through
    // bit for bit.
    std::vector<float> unchanged(512, 0.9f);
    apply_limiter(unchanged.data(), gain);
    EXPECT_EQ(unchanged[3], 0.9f);
    EXPECT_EQ(gain, 1.0f);
}

using SoundRam = SoundUnit;

// Room is counted from the wrapped address: 0x1FFFF0 leaves 16 of 64 bytes, and 0xFFFFFFFF wraps
// to 0x1FFFFF with room for one. The rest is dropped, not written from address 0.
TEST_F(SoundRam, WritesWrapTheAddressAndStopAtTheEnd) {
    const struct {
        std::uint32_t address;
        std::uint32_t length;
        std::uint32_t lands_at;
        std::uint32_t copied;
    } cases[] = {
        {0x1FFFF0, 64, 0x1FFFF0, 16},
        {0x200010, 4, 0x10, 4},
        {0xFFFFFFFF, 4, 0x1FFFFF, 1},
        {0x400, 0, 0x400, 0},
    };
    const std::vector<std::uint8_t>& ram = unit().sound_ram;
    for (const auto& c : cases) {
        reset_unit();
        const std::vector<std::uint8_t> bytes(c.length, 0xAB);
        write_sound_ram(c.address, bytes.data(), c.length);
        // Counting over the whole RAM also catches bytes that land in a wrong place.
        std::size_t marked = 0;
        for (std::uint8_t b : ram)
            marked += b == 0xAB;
        EXPECT_EQ(marked, c.copied) << std::hex << c.address;
        EXPECT_EQ(stats().bytes_uploaded, c.copied) << std::hex << c.address;
        if (c.copied) {
            EXPECT_EQ(ram[c.lands_at], 0xAB) << std::hex << c.address;
        }
    }
}

TEST_F(SoundRam, TheSoundRamDumpIsWrittenOnlyIntoAnExistingDebugFolder) {
    const fs::path here = fs::current_path();
    const fs::path work = host::testing::fresh_temp_folder("sound_ram_dump");
    // The dump's path is relative, so the test moves into an empty folder of its own.
    fs::current_path(work);
    set_switches({.dump_sound_ram = true});
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    write_sound_ram(0x40, bytes, 4);
    const bool made_without_folder = fs::exists(".cache");
    fs::create_directories(".cache/native");
    write_sound_ram(0x80, bytes, 4);
    std::ifstream dump(".cache/native/spu.bin", std::ios::binary);
    const std::vector<char> got((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    // The folder is restored before any check, since a failing ASSERT returns at once and would
    // leave later tests in the temporary folder.
    fs::current_path(here);
    fs::remove_all(work);
    EXPECT_FALSE(made_without_folder);
    ASSERT_EQ(got.size(), sound_ram_size);
    EXPECT_EQ(got[0x40], 1);
    EXPECT_EQ(got[0x83], 4);
}

using AudioOnlySwitch = SoundUnit;

TEST_F(AudioOnlySwitch, StreamsOnlyStopsTheVoicesAndVoicesOnlyStillConsumesStreams) {
    const struct {
        AudioOnly only;
        bool voice_heard, voice_moved, stream_heard, stream_moved;
    } cases[] = {
        {AudioOnly::both, true, true, true, true},
        {AudioOnly::streams, false, false, true, true},
        {AudioOnly::voices, true, true, false, true},
    };
    const std::vector<std::uint8_t> data = sine_sample(true);
    for (const auto& c : cases) {
        reset_unit();
        set_switches({.only = c.only});
        upload(sample_at, data);
        play(0, sample_at, 4096, full, 0); // the voice on the left
        stream_space = data;
        // One channel, so the interleave of 0 plays no part. Volumes 0 and full put it on the
        // right only.
        stream_start(0, read_stream_space, 0, static_cast<std::uint32_t>(data.size()), 1, 0, 4096, 0, full);
        // No refill thread runs here; one refill decodes all 2800 frames, more than the 512 mixed.
        refill(0); // the stream on the right
        const Mix m = mix(2);
        std::int32_t current = 0;
        voice_state(0, &current, nullptr);
        const bool voice_heard = std::any_of(m.left.begin(), m.left.end(), [](float s) { return s != 0; });
        const bool stream_heard = std::any_of(m.right.begin(), m.right.end(), [](float s) { return s != 0; });
        const int row = static_cast<int>(c.only);
        EXPECT_EQ(voice_heard, c.voice_heard) << row;
        // After 512 samples the voice is around block 18, so a moving voice must report another
        // address than its start.
        EXPECT_EQ(current != static_cast<std::int32_t>(sample_at), c.voice_moved) << row;
        EXPECT_EQ(stream_heard, c.stream_heard) << row;
        EXPECT_EQ(stream_position(0) == 512, c.stream_moved) << row;
    }
}

TEST(MixDumpFile, StopsAtItsLimitInWholeBlocks) {
    const fs::path folder = host::testing::fresh_temp_folder("mix_dump");
    const fs::path file = folder / "audio.raw";
    {
        // Frame counts before the first four appends are 0, 256, 512 and 768, all under 1000; at
        // 1024 the last two blocks are refused. Leaving the scope closes the file, so its size is
        // final.
        MixDump dump(std::fopen(file.c_str(), "wb"), 1000);
        const std::vector<std::int16_t> block(512, 7);
        for (int i = 0; i < 6; ++i)
            dump.append(block.data(), 256);
    }
    EXPECT_EQ(fs::file_size(file), 4u * 1024); // 1024 frames: the block that passes 1000 is the last
    fs::remove_all(folder);
    MixDump nothing(nullptr); // a dump that could not be opened takes blocks and writes nothing
    const std::int16_t block[512] = {};
    nothing.append(block, 256);
}

} // namespace
} // namespace audio::testing
