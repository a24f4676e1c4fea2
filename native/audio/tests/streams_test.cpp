// Streams refilled and mixed on demand, reading from memory.
#include "native/audio/tests/sound_unit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace audio::testing {
namespace {

// Drives streams step by step with no output running: stream_start sets one up, each refill makes
// at most one read and decodes it, and mix plays blocks of 256 frames from what is buffered. The
// tests compare the mix with separately decoded data and check the lengths of the reads, the
// buffered frames and the position. Nothing is refilled unless a test asks, so the number of
// refill calls is part of each case. One test runs a refill on a second thread to catch a read in
// flight.
constexpr std::uint32_t full = 0x3FFF;
constexpr int mono = 1, stereo = 2;

using Streams = SoundUnit;

std::uint32_t size_of(const std::vector<std::uint8_t>& data) {
    return static_cast<std::uint32_t>(data.size());
}

std::vector<std::int16_t> joined(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Mixed output at full volume plays decoded sample f - 1 at frame f.
void expect_plays(const std::vector<float>& out, const std::vector<std::int16_t>& decoded, int frames,
                  const char* side) {
    // Frame 0 is left out because no decoded sample has reached the output yet. At pitch 4096 the
    // phase stays whole, so nothing is interpolated and the floats match exactly. A failed ASSERT
    // leaves only this helper, not the test.
    for (int f = 1; f < frames; ++f)
        ASSERT_EQ(out[f], as_mix(decoded[f - 1])) << side << " frame " << f;
}

TEST_F(Streams, StartClampsTheInterleaveToWholeBlocksFrom2048To262144) {
    // A refill reads one interleave for each of the two channels. So 100 is raised to 2048 and
    // reads 4096, 0x50000 is cut to 0x40000 and reads 0x80000, and 0x8008 drops to 0x8000. The
    // last case, 0x8010, is already a multiple of 16 and stays.
    const struct {
        std::uint32_t interleave;
        std::uint64_t read;
    } cases[] = {{100, 4096}, {0x50000, 0x80000}, {0x8008, 0x10000}, {0x8000, 0x10000}, {0x8010, 0x10020}};
    stream_space.assign(0x100000, 0);
    for (const auto& c : cases) {
        read_lengths.clear();
        stream_start(1, read_stream_space, 0, 0x100000, stereo, c.interleave, 4096, full, full);
        refill(1);
        ASSERT_EQ(read_lengths.size(), 1u);
        EXPECT_EQ(read_lengths[0], c.read) << c.interleave;
    }
}

TEST_F(Streams, PitchZeroAtStartIsTheSlowestAndLaterPausesWithTheCountKept) {
    stream_space.assign(16384, 0);
    stream_start(0, read_stream_space, 0, 16384, mono, 0, 0, full, full);
    refill(0);
    const std::size_t buffered = buffered_frames(0);
    const struct {
        int pitch;              // set before the block; -1 sets none
        std::uint64_t position; // after the block
    } steps[] = {
        {-1, 16},       // the start's pitch 0 plays at 256: 16 frames a block
        {0, 16},        // paused: nothing taken, the count kept
        {100, 32},      // resumed at the slowest pitch, 256
        {0x7000, 1055}, // cut to 0x3FFF: 1023 frames more
    };
    // Pitch 256 moves 256 * 256 / 4096 = 16 source frames a block and leaves no fraction. The last
    // step then takes 256 * 16383 / 4096 = 1023.9, of which 1023 count and the rest stays in the
    // phase.
    for (const auto& s : steps) {
        if (s.pitch >= 0)
            stream_set_pitch(0, static_cast<std::uint16_t>(s.pitch));
        mix(1);
        EXPECT_EQ(stream_position(0), s.position) << s.pitch;
    }
    EXPECT_EQ(buffered_frames(0), buffered - 1055);
    EXPECT_TRUE(stream_active(0));
}

TEST_F(Streams, AMonoSegmentIsReadInWholeBlocks) {
    stream_space.assign(1000, 0);
    stream_start(2, read_stream_space, 0, 1000, mono, 0, 4096, full, full);
    refill(2);
    EXPECT_EQ(read_lengths, std::vector<std::uint64_t>{992}); // 62 blocks; the last 8 bytes are never read
    EXPECT_EQ(buffered_frames(2), 62u * 28);
    refill(2); // nothing left that makes a block
    refill(2); // and no segment queued: the stream ends when its buffers are used up
    EXPECT_EQ(read_lengths.size(), 1u);
    // Six blocks are 1536 frames, short of the 1736 buffered; the seventh uses them up and ends
    // the stream.
    mix(7);
    EXPECT_FALSE(stream_active(2));
    EXPECT_EQ(stream_position(2), 62u * 28);
    EXPECT_EQ(stats().stream_frames, 62u * 28) << "the report's figure";
}

TEST_F(Streams, AStereoRefillReadsTwoInterleavesAndDecodesBothChannels) {
    // The sides differ in pitch and loudness, so swapped channels cannot match.
    const std::vector<std::uint8_t> left = encode_adpcm(sine(1000, 12000, 2048 * 28));
    const std::vector<std::uint8_t> right = encode_adpcm(sine(500, 6000, 2048 * 28));
    stream_space = interleave_stereo(left, right, 0x8000);
    stream_start(0, read_stream_space, 0, size_of(stream_space), stereo, 0x8000, 4096, full, full);
    refill(0);
    EXPECT_EQ(read_lengths, std::vector<std::uint64_t>{65536});
    EXPECT_EQ(buffered_frames(0), 57344u);
    const Mix m = mix(4);
    expect_plays(m.left, decode_all(left), 1024, "left");
    expect_plays(m.right, decode_all(right), 1024, "right");
}

TEST_F(Streams, TheShortLastChunkOfAStereoSegmentSplitsAtAWholeBlockOfEachChannel) {
    // 128 blocks per channel in the first chunk, then 31 each and one stray block.
    const std::vector<std::uint8_t> left = encode_adpcm(sine(1000, 12000, 159 * 28));
    const std::vector<std::uint8_t> right = encode_adpcm(sine(500, 6000, 159 * 28));
    stream_space = interleave_stereo(left, right, 2048);
    stream_space.insert(stream_space.end(), 16, 0x77);
    // The segment is 5104 bytes. After the first 4096, 1008 remain: 504 a channel, cut to 31 whole
    // blocks or 496 bytes, so 992 are read and the stray block is not.
    stream_start(0, read_stream_space, 0, size_of(stream_space), stereo, 2048, 4096, full, full);
    refill(0);
    refill(0);
    EXPECT_EQ(read_lengths, (std::vector<std::uint64_t>{4096, 992}));
    EXPECT_EQ(buffered_frames(0), 159u * 28);
    // 17 blocks are 4352 frames, which passes the join between the chunks at 128 * 28 = 3584. The
    // decoder's history must carry over there for the samples to match.
    const Mix m = mix(17);
    expect_plays(m.left, decode_all(left), 17 * 256, "left");
    expect_plays(m.right, decode_all(right), 17 * 256, "right");
}

TEST_F(Streams, AQueuedSegmentFollowsWithoutAGapAndTheStreamEndsAfterIt) {
    const std::vector<std::uint8_t> first = encode_adpcm(sine(1000, 12000, 10 * 28));
    const std::vector<std::uint8_t> second = encode_adpcm(sine(700, 9000, 10 * 28));
    stream_space = first;
    stream_space.insert(stream_space.end(), second.begin(), second.end());
    stream_start(2, read_stream_space, 0, 160, mono, 0, 4096, full, full);
    stream_queue_segment(2, 160, 160);
    // Enough to read both segments and to find that nothing follows; without that the stream would
    // wait for more data instead of ending.
    for (int i = 0; i < 3; ++i)
        refill(2);
    EXPECT_EQ(read_lengths, (std::vector<std::uint64_t>{160, 160}));
    const Mix m = mix(3);
    // Each segment decodes from a fresh history; the last frame that plays is the one before the end.
    const std::vector<std::int16_t> both = joined(decode_all(first), decode_all(second));
    expect_plays(m.left, both, 559, "left");
    for (std::size_t f = 559; f < m.left.size(); ++f)
        ASSERT_EQ(m.left[f], 0.0f) << f;
    EXPECT_FALSE(stream_active(2));
    EXPECT_EQ(stream_position(2), 560u);
}

TEST_F(Streams, AnEndBlockEndsTheStreamEvenWithSegmentsQueued) {
    stream_space = encode_adpcm(sine(1000, 12000, 20 * 28));
    // Block 5 is the sixth, so 6 * 28 = 168 frames play. The read still brings all ten blocks, and
    // the four after the flag are thrown away.
    set_flags(stream_space, 5, flag_end);
    stream_start(2, read_stream_space, 0, 160, mono, 0, 4096, full, full);
    stream_queue_segment(2, 160, 160);
    refill(2);
    EXPECT_EQ(buffered_frames(2), 6u * 28); // up to and with the end block
    refill(2);
    refill(2);
    EXPECT_EQ(read_lengths.size(), 1u); // the queued segment was dropped
    mix(1);
    EXPECT_FALSE(stream_active(2));
}

TEST_F(Streams, AFailedReadEndsTheStreamAfterTheFramesAlreadyDecoded) {
    // The first read fits. The second asks for bytes 16384 to 32768, beyond the 20000 there are,
    // so the callback returns false; its length is recorded all the same. The 28672 good frames
    // fill exactly 112 blocks.
    stream_space.assign(20000, 0); // the segment claims 40000 bytes
    stream_start(3, read_stream_space, 0, 40000, mono, 0, 4096, full, full);
    refill(3);
    refill(3);
    EXPECT_EQ(read_lengths, (std::vector<std::uint64_t>{16384, 16384}));
    EXPECT_EQ(buffered_frames(3), 1024u * 28);
    mix(113);
    EXPECT_FALSE(stream_active(3));
    EXPECT_EQ(stream_position(3), 1024u * 28);

    stream_start(4, nullptr, 0, 40000, mono, 0, 4096, full, full); // no callback fails the same way
    refill(4);
    mix(1);
    EXPECT_FALSE(stream_active(4));
}

std::atomic<bool> read_entered{false}, read_released{false};

// Reports that the read has begun, then blocks until the test lets it go. It succeeds and does not
// add to read_lengths, so the test can tell that its data was dropped and count only the restart's
// own read.
bool latched_read(std::uint64_t, std::uint8_t* destination, std::uint64_t length) {
    read_entered = true;
    read_entered.notify_all();
    read_released.wait(false);
    std::fill_n(destination, length, 0);
    return true;
}

TEST_F(Streams, AStopOrRestartWhileAReadIsInFlightDropsWhatItBrings) {
    for (bool restart : {false, true}) {
        reset_unit();
        read_lengths.clear();
        stream_space.assign(16384, 0);
        read_entered = read_released = false;
        stream_start(0, latched_read, 0, 16384, mono, 0, 4096, full, full);
        std::thread refiller([] { refill(0); });
        // From here the refill is inside its read with the audio mutex released, so the stop or
        // restart below can take the mutex. If the mutex were held during reads, this test would
        // hang.
        read_entered.wait(false);
        if (restart)
            stream_start(0, read_stream_space, 0, 16384, mono, 0, 4096, full, full);
        else
            stream_stop(0);
        read_released = true;
        read_released.notify_all();
        // The refill must have finished before the checks, since it decides only after the read
        // whether the data still belongs to the stream.
        refiller.join();
        EXPECT_EQ(buffered_frames(0), 0u) << restart;
        EXPECT_EQ(stream_active(0), restart);
        refill(0);
        EXPECT_EQ(read_lengths.size(), restart ? 1u : 0u) << restart; // the restart reads from its start
        EXPECT_EQ(buffered_frames(0), restart ? 1024u * 28 : 0u) << restart;
    }
}

TEST_F(Streams, AStreamThatRunsDryHoldsItsLastSample) {
    stream_space = encode_adpcm(sine(1000, 12000, 10 * 28));
    const std::vector<std::int16_t> decoded = decode_all(stream_space);
    stream_start(0, read_stream_space, 0, 160, mono, 0, 4096, full, full);
    stream_queue_segment(0, 0, 160); // more will come, so running dry is no end
    refill(0);
    const Mix m = mix(2);
    expect_plays(m.left, decoded, 280, "left");
    for (int f = 280; f < 512; ++f)
        ASSERT_EQ(m.left[f], as_mix(decoded[278])) << f; // what the last frame played
    EXPECT_TRUE(stream_active(0));
}

TEST_F(Streams, VolumeChangesMoveBy1Over1024AFrame) {
    stream_space = encode_adpcm(sine(1000, 12000, 40 * 28));
    const std::vector<std::int16_t> decoded = decode_all(stream_space);
    stream_start(0, read_stream_space, 0, size_of(stream_space), mono, 0, 4096, full, full);
    refill(0);
    stream_set_volume(0, 0, -1); // the left side falls to 0, the right keeps its volume
    const Mix m = mix(5);
    // The step is taken before the frame is scaled: frame 0 has a gain of 1023/1024, frame 511 one
    // half and frame 1023 zero. A volume given to stream_start applies at once, without this
    // slide.
    for (int f = 1; f < 1024; ++f) {
        const float sample = as_mix(decoded[f - 1]);
        ASSERT_EQ(m.right[f], sample) << f;
        ASSERT_NEAR(m.left[f], sample * (1.0f - (f + 1) / 1024.0f), 2e-5) << f;
    }
    for (std::size_t f = 1024; f < m.left.size(); ++f)
        ASSERT_EQ(m.left[f], 0.0f) << f;
}

TEST_F(Streams, NumbersOutsideTheUnitAreIgnoredAndAStartWithoutSoundStaysIdle) {
    stream_space.assign(16384, 0);
    for (int stream : {-1, 8}) {
        stream_start(stream, read_stream_space, 0, 16384, mono, 0, 4096, full, full);
        stream_queue_segment(stream, 0, 16);
        stream_set_pitch(stream, 0);
        stream_set_volume(stream, 0, 0);
        stream_stop(stream);
        refill(stream);
        EXPECT_FALSE(stream_active(stream));
        EXPECT_EQ(stream_position(stream), 0u);
    }
    // With neither real output nor this test mode, a valid stream number is ignored as well.
    run_without_output(false);
    stream_start(0, read_stream_space, 0, 16384, mono, 0, 4096, full, full);
    stream_queue_segment(0, 0, 16384);
    EXPECT_FALSE(stream_active(0));
    EXPECT_TRUE(read_lengths.empty());
}

} // namespace
} // namespace audio::testing
