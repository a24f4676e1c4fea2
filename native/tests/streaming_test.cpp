// The streaming module's command lists against a recording sound unit, its status reply, and the movie
// sound of an AVI file on a hand-made disc.
#include "common/abi/callbacks.h"
#include "native/base/clock.h"
#include "native/base/guest_memory.h"
#include "native/base/switches.h"
#include "native/disc/iso_layout.h"
#include "native/disc/virtual_disc.h"
#include "native/iop/disc_files.h"
#include "native/iop/streaming.h"
#include "native/tests/output_lines.h"
#include "native/tests/recording_gs.h"
#include "native/tests/runtime_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qor;
namespace fs = std::filesystem;

// The list and the reply are 64 KiB apart, so even the longest list here, 8192 words or 16 KiB,
// ends well before the reply area.
constexpr std::uint32_t list_at = 0x00210000;
constexpr std::uint32_t reply_at = 0x00220000;
constexpr std::uint32_t reply_size = 4096;
// Written behind the reply buffer before a list runs; a word there that no longer holds it shows a
// write past the given size.
constexpr std::uint32_t guard = 0xDEADBEEF;

// A sound unit that notes every call as a line and answers as the test says.
struct RecordingUnit : SoundUnit {
    // With false, a started stream gives no start call here and the streamer takes its position
    // from refresh_count, which lets a test move time by hand.
    bool ready = true;
    std::set<int> active_voices;
    // One answer for every stream: clearing it makes whatever plays look finished at the next
    // list.
    bool streams_active = true;
    // Counted in frames, 28 to a block of 16 bytes, so 28 * 0x900 frames stand for 0x9000 bytes of
    // one channel.
    std::uint64_t position = 0;
    std::string calls;
    // Holds the last write only, since each one replaces the bytes before it.
    std::vector<std::uint8_t> sound_ram_written;
    audio::StreamRead last_read = nullptr;

    bool is_ready() override { return ready; }
    void write_sound_ram(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) override {
        // Addresses and voice levels are noted in hex, lengths and pitches in decimal: an upload
        // of 0x800 bytes to 0x12000 reads "ram 12000 2048".
        calls += fmt::format("ram {:X} {}\n", address, length);
        sound_ram_written.assign(data, data + length);
    }
    void voice_setup(int voice, std::uint32_t start, std::uint16_t pitch, std::uint32_t left,
                     std::uint32_t right) override {
        calls += fmt::format("setup {} {:X} {} {:X} {:X}\n", voice, start, pitch, left, right);
    }
    void voice_key_on(int voice) override { calls += fmt::format("key-on {}\n", voice); }
    void voice_key_off(int voice) override { calls += fmt::format("key-off {}\n", voice); }
    void voice_set_pitch(int voice, std::uint16_t pitch) override {
        calls += fmt::format("voice-pitch {} {}\n", voice, pitch);
    }
    void voice_set_volume(int voice, std::uint32_t left, std::uint32_t right) override {
        calls += fmt::format("voice-volume {} {:X} {:X}\n", voice, left, right);
    }
    // The two addresses are made from the voice number, so a status record shows which voice it
    // was filled from: voice 5 gives 0x1005 and 0x2005. They are set for an inactive voice too;
    // only the result tells the two apart.
    bool voice_state(int voice, std::int32_t* current, std::int32_t* start) override {
        *current = 0x1000 + voice;
        *start = 0x2000 + voice;
        return active_voices.count(voice) != 0;
    }
    void stream_start(int stream, audio::StreamRead read, std::uint64_t base, std::uint32_t size,
                      int channels, std::uint32_t interleave, std::uint16_t pitch, std::uint32_t left,
                      std::uint32_t right) override {
        last_read = read;
        calls += fmt::format("start {} {:X} {} {} {:X} {} {:X} {:X}\n", stream, base, size, channels,
                             interleave, pitch, left, right);
    }
    void stream_stop(int stream) override { calls += fmt::format("stop {}\n", stream); }
    void stream_queue_segment(int stream, std::uint64_t base, std::uint32_t size) override {
        calls += fmt::format("queue {} {:X} {}\n", stream, base, size);
    }
    void stream_set_pitch(int stream, std::uint16_t pitch) override {
        calls += fmt::format("stream-pitch {} {}\n", stream, pitch);
    }
    // The sides are signed and noted in decimal, because -1 arrives for a side that a command
    // leaves alone.
    void stream_set_volume(int stream, int left, int right) override {
        calls += fmt::format("stream-volume {} {} {}\n", stream, left, right);
    }
    bool stream_active(int) override { return streams_active; }
    std::uint64_t stream_position(int) override { return position; }

    // Empties the notes as it hands them over, so each expectation covers just the calls since the
    // last take. A test that leaves calls untaken finds them in its next one.
    std::string take() { return std::exchange(calls, {}); }
};

// The argument count isn't kept here; put_list derives it from args, so a command with too few
// arguments is still well formed as a list entry.
struct Cmd {
    std::uint16_t number;
    std::vector<std::uint16_t> args;
};

// Writes the list at the address: the count (that of the commands unless given), then each command.
void put_list(std::uint32_t address, std::initializer_list<Cmd> commands, int count = -1) {
    // One command {24, {5}} becomes the words 1, 24, 1, 5: the list's count, then number, argument
    // count and arguments.
    std::vector<std::uint16_t> words{static_cast<std::uint16_t>(count < 0 ? commands.size() : count)};
    for (const Cmd& c : commands) {
        words.push_back(c.number);
        words.push_back(static_cast<std::uint16_t>(c.args.size()));
        words.insert(words.end(), c.args.begin(), c.args.end());
    }
    std::memcpy(guest_ram + address, words.data(), 2 * words.size());
}

// The index counts 32-bit words, not bytes. Word 0 is the number of records, and record k takes
// the six words from 1 + 6 * k.
std::uint32_t reply_word(std::uint32_t i) {
    return read_guest_u32(reply_at + 4 * i);
}

// Slot commands: slot p at the sector from offset to end.
Cmd slot(std::uint16_t p, std::uint32_t sector, std::uint32_t end, std::uint32_t offset) {
    // The 32-bit values go as two halves, high one first: an end of 0x10800 becomes 1, 0x0800.
    // What plays runs from offset to end, so that end with an offset of 0x800 gives 0x10000 bytes.
    return {30,
            {p, static_cast<std::uint16_t>(sector >> 16), static_cast<std::uint16_t>(sector),
             static_cast<std::uint16_t>(end >> 16), static_cast<std::uint16_t>(end), 0,
             static_cast<std::uint16_t>(offset >> 16), static_cast<std::uint16_t>(offset)}};
}
// Command 1: the channel of p on the voice, at the level and pitch.
Cmd start(std::uint16_t p, std::uint16_t voice, std::uint16_t level, std::uint16_t pitch) {
    // The fixed 0x1FFF is a second level. Speech takes it for its right side, while music uses the
    // first level on both sides, as the expected start calls show.
    return {1, {p, voice, level, 0x1FFF, pitch}};
}

// Lists are written to guest RAM and handed to streamer_commands directly; a test then looks at
// the unit's notes, the reply words, the log lines and the streamer's own state.
class Streaming : public ::testing::Test {
protected:
    void SetUp() override {
        qor::testing::reset_run(nullptr);
        qor::testing::use_sound_unit(&unit);
        // A fixed start for the clock, on which the "vblank 100" of the expected log lines and the
        // computed end times rest.
        refresh_count = 100;
    }
    // The unit is a member of the fixture and goes with it, so the streamer must let go of it
    // first.
    void TearDown() override { qor::testing::use_sound_unit(nullptr); }

    // Runs a list; the log lines it wrote.
    std::vector<std::string> run(std::initializer_list<Cmd> commands, std::uint32_t size = reply_size) {
        put_list(list_at, commands);
        ::testing::internal::CaptureStdout();
        // An empty list is still a full pass: it notices channels that have ended, counts up the
        // status counter and writes a new reply. Tests use run({}) for that after they move the
        // clock.
        streamer_commands(list_at, reply_at, size);
        return qor::testing::lines_of(::testing::internal::GetCapturedStdout());
    }
    // The position of the first record (its lo half) as the reply says it.
    std::uint32_t music_position() { return reply_word(2) - 0x5010 + (reply_word(6) & 0xFFFF0000); }

    RecordingUnit unit;
};

// The rate is 48000 * pitch / 4096 but no less than 4000: pitch 341 would give 3996 and is raised,
// as is pitch 0.
TEST_F(Streaming, MusicStartsAtTheRateOfItsPitchAndPlaysItsSlotFromTheDisc) {
    struct Case {
        std::uint16_t pitch;
        std::uint32_t rate;
    } cases[] = {{4096, 48000}, {0, 4000}, {2048, 24000}, {341, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        // Each case needs a stopped streamer and an empty call record, or the start of the case
        // before would show up in this one.
        qor::testing::reset_streamer();
        unit.take();
        run({slot(0, 40, 0x10800, 0x800), start(0, 46, 0x3000, c.pitch)});
        EXPECT_EQ(streamer.music.rate, c.rate);
        EXPECT_EQ(streamer.music.size, 0x10000u);
        // Refreshes the music lasts, from 28 frames a block and 60000 / 1001 refreshes a second.
        // Here 0x10000 bytes are 2048 blocks for each of two channels, which at 48000 Hz come to
        // 71. The division by 1001 comes before that by the rate, and both round down.
        EXPECT_EQ(streamer.music.duration, std::uint64_t{0x10000} / 2 / 16 * 1680000 / 1001 / c.rate);
        EXPECT_TRUE(streamer.music.disc_stream);
        EXPECT_TRUE(menu_music_started);
        // Two channels from the slot's play offset, both sides at the level.
        EXPECT_EQ(unit.take(),
                  fmt::format("start 0 {:X} 65536 2 8000 {} 3000 3000\n", 40 * 2048 + 0x800, c.pitch));
    }
}

// The menu flag needs both conditions, music and voice 46, so the test breaks one at a time: first
// speech on 46, then music on 20.
TEST_F(Streaming, SpeechPlaysOneChannelOnStreamTwoAndOnlyVoice46MusicIsTheMenus) {
    run({slot(3, 50, 0x4000, 0), start(3, 46, 0x1000, 4096)});
    EXPECT_TRUE(streamer.speech.active);
    EXPECT_FALSE(streamer.music.active);
    EXPECT_FALSE(menu_music_started) << "speech on voice 46 is no menu music";
    EXPECT_EQ(unit.take(), fmt::format("start 2 {:X} 16384 1 8000 4096 1000 1FFF\n", 50 * 2048));
    run({slot(0, 40, 0x4000, 0), start(0, 20, 0x1000, 4096)});
    EXPECT_FALSE(menu_music_started);
}

TEST_F(Streaming, PauseByPitchMovesTheStartAndKeepsThePositionContinuous) {
    unit.ready = false; // the refresh clock makes the position
    run({slot(0, 40, 0x100000, 0), start(0, 46, 0x3000, 4096)});
    const std::uint64_t started = streamer.music.start;
    // The music has to get somewhere before the pause; at position 0 the later comparisons would
    // hold even if the position were lost.
    refresh_count += 20;
    run({{3, {46, 0}}});
    const std::uint32_t at_pause = music_position();
    EXPECT_NE(at_pause, 0u);
    refresh_count += 10;
    run({});
    EXPECT_EQ(music_position(), at_pause) << "no progress while paused";
    run({{3, {46, 4096}}});
    // Started at 100, paused at 120, resumed at 130: moving the start to 110 keeps 20 refreshes of
    // progress, the same as at the pause.
    EXPECT_EQ(streamer.music.start, started + 10);
    EXPECT_EQ(music_position(), at_pause);
    refresh_count += 5;
    run({});
    EXPECT_GT(music_position(), at_pause);
    // The start itself isn't among the calls because the unit is not ready, yet pitch changes are
    // still passed on to the stream.
    EXPECT_EQ(unit.take(), "stream-pitch 0 0\nstream-pitch 0 4096\n");
}

// Commands 24, 25 and 4 for voices 30 and 46 must leave no call while the music plays, and a pitch
// for voice 30 becomes the pitch of stream 0. Voice 5 belongs to no stream and gets its calls
// directly.
TEST_F(Streaming, StreamVoicesTakeNoKeyOnsWhileTheirChannelPlays) {
    unit.ready = false;
    // Command 44 makes voice 30 the second voice of channel 0; the start command names only 46.
    run({{44, {0, 30}}, slot(0, 40, 0x1000, 0), start(0, 46, 0x3000, 4096)});
    run({{24, {30}}, {25, {46}}, {4, {30}}, {24, {5}}, {3, {30, 100}}, {3, {5, 200}}});
    EXPECT_EQ(unit.take(), "key-on 5\nstream-pitch 0 100\nvoice-pitch 5 200\n");
    // The end is noticed by the next list, not by the clock itself, so the empty run must come
    // before the voices are tried again.
    refresh_count += streamer.music.duration;
    EXPECT_EQ(run({}),
              std::vector<std::string>{fmt::format("streamer: vblank {} music ended", refresh_count)});
    run({{24, {30}}, {4, {46}}});
    EXPECT_EQ(unit.take(), "key-on 30\nkey-off 46\n");
}

TEST_F(Streaming, VolumesGoToTheSideOfTheirStreamVoice) {
    run({{44, {0, 30}},
         slot(0, 40, 0x1000, 0),
         start(0, 46, 0x3000, 4096),
         slot(2, 60, 0x1000, 0),
         start(2, 12, 0x3000, 4096)});
    unit.take();
    // Music has a voice for each side, so 46 sets only the left (0x100 is 256) and 30 only the
    // right (0x400 is 1024). Speech has one voice, 12, which sets both sides. Voice 7 is in no
    // stream and keeps the hex values of its command.
    run({{203, {46, 0x100, 0x200}},
         {203, {30, 0x300, 0x400}},
         {203, {12, 0x500, 0x600}},
         {203, {7, 0x700, 0x800}}});
    EXPECT_EQ(unit.take(), "stream-volume 0 256 -1\nstream-volume 0 -1 1024\nstream-volume 2 1280 "
                           "1536\nvoice-volume 7 700 800\n");
}

TEST_F(Streaming, QueuedSpeechNeedsPlayingSpeechAndLengthensIt) {
    // After two leading words come entries of five: slot, length and offset, the last two as high
    // and low halves. The first entry is thus 0x800 bytes of slot 5 from offset 0x1000.
    const Cmd queue{27, {2, 2, 5, 0, 0x800, 0, 0x1000, 5, 0, 0x400, 0, 0x2000}};
    run({slot(5, 70, 0x1000, 0), queue});
    EXPECT_EQ(unit.take(), "") << "speech is not playing";
    EXPECT_FALSE(streamer.speech.active);

    // Slot 5 was set by the list before; slots last from one list to the next, so the start alone
    // is enough.
    run({start(5, 12, 0x3000, 4096)});
    const std::uint64_t before = streamer.speech.duration;
    unit.take();
    run({queue});
    EXPECT_EQ(unit.take(),
              fmt::format("queue 2 {:X} 2048\nqueue 2 {:X} 1024\n", 70 * 2048 + 0x1000, 70 * 2048 + 0x2000));
    // Speech is one channel, so the bytes are not halved. The entries are 128 and 64 blocks and
    // add 4 and 2 refreshes, each rounded down by itself.
    EXPECT_EQ(streamer.speech.duration, before + std::uint64_t{0x800} / 16 * 1680000 / 1001 / 48000 +
                                            std::uint64_t{0x400} / 16 * 1680000 / 1001 / 48000);
    // An entry cut off by the end of the command is not read.
    run({{27, {2, 2, 5, 0, 0x800, 0, 0x1000, 5, 0, 0x400}}});
    // The second entry has four of its five words and is dropped, while the whole one before it is
    // still queued.
    EXPECT_EQ(unit.take(), fmt::format("queue 2 {:X} 2048\n", 70 * 2048 + 0x1000));

    // Speech with no end known keeps none: queued lengths do not make one up.
    run({slot(6, 70, 0, 0), start(6, 12, 0x3000, 4096)});
    // All ones stands for no known end. Adding the 4 refreshes of the first entry would wrap it
    // round to 3, and the speech would be over at once.
    ASSERT_EQ(streamer.speech.duration, ~std::uint64_t{0});
    run({queue});
    EXPECT_EQ(streamer.speech.duration, ~std::uint64_t{0});
}

TEST_F(Streaming, CommandsWithTooFewArgumentsOrIndicesOutOfRangeAreIgnored) {
    // Command 28 joins its two halves to the address 0x12345678 in entry 5, which command 0 then
    // looks up. This working pair shows that the refusals below come from the arguments and not
    // from the commands.
    run({{28, {5, 0x1234, 0x5678}}, {0, {5, 3, 0x100, 0x200, 4096, 0}}});
    EXPECT_EQ(unit.take(), "setup 3 12345678 4096 100 200\n");
    // Each line breaks one rule: the table has entries 0 to 511, voices run from 0 to 47 and slots
    // from 0 to 7, and command 0 needs six arguments.
    run({{0, {512, 3, 0x100, 0x200, 4096, 0}},
         {0, {5, 48, 0x100, 0x200, 4096, 0}},
         {0, {5, 3, 0x100, 0x200, 4096}},
         {24, {48}},
         {24, {}},
         {4, {99}},
         {3, {48, 5}},
         {5, {1}},
         {203, {48, 1, 1}},
         {28, {512, 1, 1}},
         {30, {8, 0, 1, 0, 2, 0, 0, 0}},
         {1, {8, 46, 0, 0, 4096}},
         {52, {8, 0, 0, 0, 0, 16}}});
    EXPECT_EQ(unit.take(), "");
    // Entry 511 would hold a value if an index of 512 were pulled back to the last entry instead
    // of refused.
    EXPECT_EQ(streamer.sound_address_table[511], 0u);
    EXPECT_FALSE(streamer.music.active);
    EXPECT_FALSE(streamer.mark52_set);
}

TEST_F(Streaming, ACountBeyondTheCommandsStopsAtTheListsEnd) {
    // Key-ons of voice 3, three words each, through all 4096 words and beyond; the count says 65535.
    std::vector<std::uint16_t> words(8192);
    // The filler runs to twice the 4096 words that may be read, so a reader that went too far
    // would find more key-ons and give a higher count, not a harmless run of zeros.
    for (std::size_t i = 1; i + 3 <= words.size(); i += 3) {
        words[i] = 24;
        words[i + 1] = 1;
        words[i + 2] = 3;
    }
    words[0] = 0xFFFF;
    std::memcpy(guest_ram + list_at, words.data(), 2 * words.size());
    streamer_commands(list_at, reply_at, reply_size);
    const std::string calls = unit.take();
    // Commands begin at words 1, 4, ...; the last whole one ends at word 4096.
    EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n')), (4096 - 1) / 3);
}

// The last argument of the last command is the first word outside RAM, so the test fails if that
// word is either read from memory or makes the whole command drop out.
TEST_F(Streaming, AListAtTheEndOfRamReadsZeroBeyondIt) {
    // The list's last 4096 bytes are the last of RAM; its words 2048 and on lie past it.
    const std::uint32_t at = ee_ram_size - 4096;
    // With this filler, a read beyond RAM would give 0x12345A5A in the table in place of
    // 0x12340000.
    std::memset(guest_ram + ee_ram_size, 0x5A, guest_ram_area_size - ee_ram_size); // the margin behind RAM
    std::vector<std::uint16_t> words(2048);
    std::size_t w = 1;
    // The three-word command shifts the two-word ones that follow to even places. Without it they
    // would start at odd words, and no command could begin at 2044.
    words[w++] = 9; // a command 9 with one argument, then ones with none, up to word 2044
    words[w++] = 1;
    words[w++] = 0;
    // Only the number is written; the argument count after it is the zero the vector was made
    // with.
    for (; w < 2044; w += 2)
        words[w] = 9;
    // Command 28 for entry 7 whose last argument is word 2048: it reads 0.
    words[2044] = 28;
    words[2045] = 3;
    words[2046] = 7;
    words[2047] = 0x1234;
    // One command with an argument, 1020 without and the command 28, which makes 1022.
    words[0] = static_cast<std::uint16_t>(1 + (2044 - 4) / 2 + 1);
    std::memcpy(guest_ram + at, words.data(), 4096);
    streamer_commands(at, reply_at, reply_size);
    EXPECT_EQ(streamer.sound_address_table[7], 0x12340000u);
    // Guest memory is shared by all tests of the process, so the margin is put back to zero.
    std::memset(guest_ram + ee_ram_size, 0, guest_ram_area_size - ee_ram_size);
}

TEST_F(Streaming, TheStatusHoldsTheChannelsThenEveryActiveVoiceAndTheTrailer) {
    for (int v = 0; v < 48; ++v)
        unit.active_voices.insert(v);
    // The byte position is 0x9000, the lo below. It fits in 16 bits, so the words that carry the
    // high half stay 0.
    unit.position = 28 * 0x900; // frames: 0x900 blocks of 16 bytes
    run({{44, {0, 30}},
         slot(0, 40, 0x100000, 0),
         start(0, 46, 0x3000, 4096),
         slot(2, 60, 0x1000, 0),
         start(2, 12, 0x3000, 4096),
         {14, {0xAB, 0xCDEF}}});
    // Music (two records), speech, then the 45 voices that are no stream voice.
    EXPECT_EQ(reply_word(0), 48u);
    const std::uint32_t lo = 0x9000, d = 4;
    // The first word holds the voice from bit 10 and the record from bit 4. The three stream
    // records lie 0x10000 apart in their second and fifth words, and the position is added only to
    // the second.
    const std::uint32_t music[6] = {0x7FFF0000u | 46 << 10 | d, lo + 0x5010, 0x80000000u, 0, 0x5010, 0};
    const std::uint32_t music_b[6] = {0x7FFF0010u | 30 << 10 | d, lo + 0x15010, 0, 0, 0x15010, 0};
    const std::uint32_t speech[6] = {0x7FFF0020u | 12 << 10 | d, lo + 0x25010, 0x80000000u, 0, 0x25010, 0};
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(reply_word(1 + i), music[i]) << i;
        EXPECT_EQ(reply_word(7 + i), music_b[i]) << i;
        EXPECT_EQ(reply_word(13 + i), speech[i]) << i;
    }
    std::vector<std::uint32_t> voices;
    // Takes the six-bit voice number back out of each record's first word, to show that voices 46,
    // 30 and 12 aren't listed a second time as plain voices.
    for (std::uint32_t k = 3; k < 48; ++k)
        voices.push_back((reply_word(1 + 6 * k) >> 10) & 0x3F);
    EXPECT_EQ(voices.size(), 45u);
    EXPECT_EQ(std::count(voices.begin(), voices.end(), 46u) + std::count(voices.begin(), voices.end(), 30u) +
                  std::count(voices.begin(), voices.end(), 12u),
              0);
    const std::uint32_t k = 3; // voice 0
    // The record at place 3 has 0 from bit 4 on, so the numbering there doesn't carry on from the
    // stream records before it.
    EXPECT_EQ(reply_word(1 + 6 * k), 0x7FFF0000u);
    EXPECT_EQ(reply_word(2 + 6 * k), 0x1000u);
    EXPECT_EQ(reply_word(5 + 6 * k), 0x2000u);
    // The trailer follows the last record and moves with their number: 48 records put it at word
    // 289.
    const std::uint32_t t = 1 + 6 * 48;
    EXPECT_EQ(reply_word(t), 1u);
    EXPECT_EQ(reply_word(t + 1), 0xFFFFFFFFu);
    // Command 14 gives the high and the low half of this word.
    EXPECT_EQ(reply_word(t + 3), 0x00ABCDEFu);
    EXPECT_EQ(reply_word(t + 65), 0u) << "no upload seen yet";
    run({});
    EXPECT_EQ(reply_word(t), 2u) << "the status counter counts every list";
}

// The reply is built as designed but written only inside the receive buffer.
TEST_F(Streaming, TheStatusStaysInsideTheReceiveBuffer) {
    // 288 bytes are 72 words: 48 voices are cut off inside the twelfth record, while with no
    // voices the trailer's last set word, 70, just fits. 300 bytes with two voices cut the trailer
    // itself, at word 75.
    struct Case {
        std::uint32_t size;
        int voices;
    } cases[] = {{288, 48}, {288, 0}, {300, 2}, {reply_size, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} bytes, {} voices", c.size, c.voices));
        qor::testing::reset_streamer();
        unit.active_voices.clear();
        for (int v = 0; v < c.voices; ++v)
            unit.active_voices.insert(v);
        // Words the design doesn't name are expected to be 0, so the buffer must not hold the
        // reply of the case before.
        std::memset(guest_ram + reply_at, 0, c.size);
        // A full reply ends at word 358, so 512 guard words reach past anything that could be
        // written, even from the smallest buffer.
        for (std::uint32_t i = c.size / 4; i < c.size / 4 + 512; ++i)
            write_guest_u32(reply_at + 4 * i, guard);
        run({{14, {1, 2}}, {52, {3, 0x44, 0, 0x1000, 0, 0x100}}}, c.size);
        // What a buffer big enough would hold.
        const std::uint64_t records = static_cast<std::uint64_t>(c.voices);
        // All trailer words are placed relative to t: with two voices it starts at word 13, with
        // none at word 1.
        const std::uint64_t t = 1 + 6 * records;
        std::map<std::uint64_t, std::uint32_t> designed{{0, static_cast<std::uint32_t>(records)},
                                                        {t, 1},
                                                        {t + 1, 0xFFFFFFFF},
                                                        {t + 3, 0x10002},
                                                        {t + 65, 2},
                                                        {t + 66, 3},
                                                        {t + 67, 0x30044},
                                                        {t + 69, 0x50044}};
        for (std::uint64_t k = 0; k < records; ++k) {
            // Voice 1 gives 0x7FFF0410. Plain voices have 0 in the low four bits, unlike the
            // stream records.
            designed[1 + 6 * k] = 0x7FFF0000u | static_cast<std::uint32_t>(k << 10 | k << 4);
            designed[2 + 6 * k] = static_cast<std::uint32_t>(0x1000 + k);
            designed[3 + 6 * k] = 0x80000000u;
            designed[5 + 6 * k] = static_cast<std::uint32_t>(0x2000 + k);
        }
        // Only words inside the buffer are compared, so designed words beyond a short one are left
        // out. The count in word 0 still names all records, even those that were cut.
        for (std::uint32_t i = 0; i < c.size / 4; ++i) {
            const auto it = designed.find(i);
            EXPECT_EQ(reply_word(i), it == designed.end() ? 0u : it->second) << "word " << i;
        }
        for (std::uint32_t i = c.size / 4; i < c.size / 4 + 512; ++i)
            ASSERT_EQ(reply_word(i), guard) << "word " << i << " lies past the buffer";
    }
}

TEST_F(Streaming, WithoutASoundUnitMusicEndsOnTheRefreshClock) {
    qor::testing::use_sound_unit(nullptr); // the runtime's own, which does not run in tests
    ASSERT_FALSE(audio::is_ready());
    // 0x20000 bytes of two channels at 48000 Hz: 4096 blocks of 28 frames a channel.
    run({slot(0, 40, 0x20000, 0), start(0, 46, 0x3000, 4096)});
    // 4096 blocks last 143 refreshes at 48000 Hz, so music started at 100 ends at 243.
    const std::uint64_t ends = 100 + std::uint64_t{4096} * 1680000 / 1001 / 48000;
    EXPECT_FALSE(streamer.music.disc_stream);
    std::vector<std::string> lines;
    // The five extra refreshes bound the loop: music that never ends fails the checks below
    // instead of hanging the test.
    while (refresh_count < ends + 5 && lines.empty()) {
        ++refresh_count;
        lines = run({});
        if (lines.empty()) {
            EXPECT_EQ(reply_word(0), 2u);
        }
    }
    EXPECT_EQ(refresh_count, ends);
    EXPECT_EQ(lines, std::vector<std::string>{fmt::format("streamer: vblank {} music ended", ends)});
    EXPECT_EQ(reply_word(0), 0u);
    EXPECT_FALSE(streamer.music.active);
}

TEST_F(Streaming, AStreamThatStopsEndsItsChannel) {
    run({slot(0, 40, 0x20000, 0), start(0, 46, 0x3000, 4096)});
    EXPECT_TRUE(streamer.music.active);
    // The clock stays at 100, long before the music's computed end, so only the unit's answer can
    // end it.
    unit.streams_active = false;
    EXPECT_EQ(run({}), std::vector<std::string>{"streamer: vblank 100 music ended"});
    run({slot(2, 40, 0x20000, 0), start(2, 12, 0x3000, 4096), {5, {2}}});
    EXPECT_FALSE(streamer.speech.active);
    // Start and stop are in one list, and the unit still calls every stream inactive. The stop
    // call is what shows that command 5 itself did its work.
    EXPECT_NE(unit.take().find("stop 2\n"), std::string::npos);
}

TEST_F(Streaming, TheLogLevelChoosesTheCommandsLogged) {
    // Unset logs command 0x1E alone here, level 1 adds 0x1C, and level 2 adds 0x0E and 0x09. The
    // first argument is printed as the stream, or 0 when there is none, and the rest follow
    // "args".
    struct Case {
        const char* level;
        std::vector<std::string> lines;
    } cases[] = {
        {nullptr, {"streamer: vblank 100 cmd 1E stream 6 args 0000 0000 0000 0000 0000 0000 0000"}},
        {"1",
         {"streamer: vblank 100 cmd 1C stream 1 args 0002 0003",
          "streamer: vblank 100 cmd 1E stream 6 args 0000 0000 0000 0000 0000 0000 0000"}},
        {"2",
         {"streamer: vblank 100 cmd 1C stream 1 args 0002 0003",
          "streamer: vblank 100 cmd 0E stream 4 args 0005", "streamer: vblank 100 cmd 09 stream 0 args",
          "streamer: vblank 100 cmd 1E stream 6 args 0000 0000 0000 0000 0000 0000 0000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level ? c.level : "unset");
        if (c.level)
            ::setenv("QOR_STREAMER_LOG", c.level, 1);
        else
            ::unsetenv("QOR_STREAMER_LOG");
        // The level is taken from the environment at this call, so it must come after the variable
        // is changed, and again after the loop so that later tests run with the default.
        read_runtime_switches();
        qor::testing::reset_streamer();
        EXPECT_EQ(run({{28, {1, 2, 3}}, {14, {4, 5}}, {9, {}}, slot(6, 0, 0, 0)}), c.lines);
    }
    ::unsetenv("QOR_STREAMER_LOG");
    read_runtime_switches();
}

TEST_F(Streaming, ArgumentTextsStopAtSixteenArguments) {
    std::vector<std::uint16_t> args(40, 0xABCD);
    args[0] = 1;
    put_list(list_at, {{41, args}});
    ::testing::internal::CaptureStdout();
    streamer_commands(list_at, reply_at, reply_size);
    const auto lines = qor::testing::lines_of(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1u);
    std::string expected = "streamer: vblank 100 cmd 29 stream 1 args";
    // The first argument counts towards the sixteen but is printed as the stream, which leaves
    // fifteen here.
    for (int i = 1; i < 16; ++i)
        expected += " ABCD";
    EXPECT_EQ(lines[0], expected);
}

// An AVI file: RIFF, a LIST movi with audio and video chunks, and the idx1 index.
struct Avi {
    std::vector<std::uint8_t> bytes;
    // Lowest byte first, as RIFF stores its numbers.
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void id(const char* four) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(four[i]));
    }
};

// The fill byte repeats through the whole chunk, so the bytes read back tell which chunk they came
// from.
struct AviChunk {
    const char* id;
    std::uint32_t size;
    std::uint8_t fill;
};

// A size of 0 means the true one is worked out; any other value is written as it stands, which is
// how the tests make files whose sizes don't match their contents.
Avi make_avi(std::initializer_list<AviChunk> chunks, std::uint32_t riff_size = 0,
             std::uint32_t index_size = 0) {
    Avi a;
    a.id("RIFF");
    a.u32(0);
    a.id("AVI ");
    a.id("LIST");
    // The sizes of the LIST and of the file are known only once the chunks are in, so zeros hold
    // their places and are overwritten later. This one is at byte 16.
    const std::size_t list_size_at = a.bytes.size();
    a.u32(0);
    const std::size_t movi = a.bytes.size();
    a.id("movi");
    std::vector<std::pair<const AviChunk*, std::uint32_t>> offsets;
    for (const AviChunk& c : chunks) {
        // Index offsets count from the "movi" word and not from the start of the file, so the
        // first chunk is at 4.
        offsets.push_back({&c, static_cast<std::uint32_t>(a.bytes.size() - movi)});
        a.id(c.id);
        a.u32(c.size);
        // Chunks are padded to an even length while their header keeps the true size: 51 bytes
        // take 52. A reader that forgets the padding misses the next header.
        a.bytes.insert(a.bytes.end(), c.size + (c.size & 1), c.fill);
    }
    const std::uint32_t list_size = static_cast<std::uint32_t>(a.bytes.size() - movi);
    std::memcpy(a.bytes.data() + list_size_at, &list_size, 4);
    a.id("idx1");
    a.u32(index_size ? index_size : static_cast<std::uint32_t>(16 * offsets.size()));
    for (auto [c, offset] : offsets) {
        a.id(c->id);
        a.u32(0x10);
        a.u32(offset);
        a.u32(c->size);
    }
    // The RIFF size leaves out its own eight-byte header.
    const std::uint32_t size = riff_size ? riff_size : static_cast<std::uint32_t>(a.bytes.size() - 8);
    std::memcpy(a.bytes.data() + 4, &size, 4);
    return a;
}

class MovieSound : public Streaming {
protected:
    // Puts the files on a disc of their own; their first sectors.
    std::vector<std::uint32_t> use_files(const std::vector<std::vector<std::uint8_t>>& files) {
        const fs::path folder = qor::testing::fresh_folder("movie_sound");
        std::vector<DiscFile> disc_files;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string name = fmt::format("MOVIE{}.AVI", i);
            std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(files[i].data()),
                       static_cast<std::streamsize>(files[i].size()));
            disc_files.push_back({name, folder / name, files[i].size(), {}});
        }
        IsoLayout layout = build_iso_layout(disc_files, "TEST", "TEST");
        std::vector<std::uint32_t> sectors(files.size());
        // The layout may list the files in another order, so each entry is matched by the number
        // in its name: "3.AVI" after the first five letters reads as 3.
        for (const IsoFileEntry& e : layout.file_entries)
            sectors[std::stoul(e.disc_path.substr(5))] = e.sector;
        use_disc(VirtualDisc::from_layout(std::move(layout), folder, "TEST"));
        return sectors;
    }
    void TearDown() override {
        // The disc is dropped before the base class lets go of the sound unit.
        use_disc(nullptr);
        Streaming::TearDown();
    }
};

TEST_F(MovieSound, TheAudioChunksOfTheIndexMakeOneStream) {
    // The video chunk between the audio ones must be left out, and the empty one must add nothing:
    // 100 + 200 + 0 bytes make 300.
    const Avi avi =
        make_avi({{"01wb", 100, 0x11}, {"00dc", 51, 0xEE}, {"01wb", 200, 0x22}, {"01wb", 0, 0x33}});
    const std::uint32_t sector = use_files({avi.bytes})[0];
    EXPECT_EQ(movie_sound_index(sector), 300u);

    struct Case {
        // Offsets count in the joined sound, where bytes 0 to 99 are 0x11 and 100 to 299 are 0x22.
        // So 50 bytes from 80 take 20 of the first and 30 of the second. Past the end the read
        // still succeeds and gives zeros.
        std::uint64_t offset, length;
        std::vector<std::pair<std::size_t, std::uint8_t>> runs; // (count, byte)
        bool ok;
    } cases[] = {
        {80, 50, {{20, 0x11}, {30, 0x22}}, true},
        {0, 100, {{100, 0x11}}, true},
        {290, 30, {{10, 0x22}, {20, 0}}, true},
        {400, 8, {{8, 0}}, true},
        {10, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} bytes at {}", c.length, c.offset));
        // Filled with a byte that no chunk uses, so any part the read leaves untouched shows up as
        // a difference.
        std::vector<std::uint8_t> got(c.length, 0x99), expected;
        for (auto [n, b] : c.runs)
            expected.insert(expected.end(), n, b);
        EXPECT_EQ(movie_sound_read(c.offset, got.data(), c.length), c.ok);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(MovieSound, BrokenFilesGiveNoSound) {
    Avi huge_chunk = make_avi({{"01wb", 100, 0x11}});
    // With the eight-byte chunk header added, this size wraps to 0 in 32 bits, and a walk that
    // adds it that way would stay on the same chunk for ever.
    const std::uint32_t bad = 0xFFFFFFF8;
    std::memcpy(huge_chunk.bytes.data() + 16, &bad, 4); // the LIST's size
    Avi both = huge_chunk;
    // The file's own size now sets no earlier end, so the walk has to cope with the chunk size by
    // itself.
    const std::uint32_t all_ones = 0xFFFFFFFF;
    std::memcpy(both.bytes.data() + 4, &all_ones, 4);
    Avi not_riff = make_avi({{"01wb", 100, 0x11}});
    not_riff.bytes[0] = 'X';
    Avi tiny = make_avi({{"01wb", 100, 0x11}}, 15);
    Avi no_audio = make_avi({{"00dc", 100, 0x11}});
    Avi small_index = make_avi({{"01wb", 100, 0x11}}, 0, 8);
    // The walk ends just after the index chunk, so only its size fails.
    Avi big_index = make_avi({{"01wb", 100, 0x11}}, 0, 0x1000010);
    // The index is the last chunk, with an eight-byte header and one entry of 16 bytes, so it
    // starts 24 bytes before the end.
    const std::uint32_t index_at = static_cast<std::uint32_t>(big_index.bytes.size() - 8 - 16);
    // The RIFF end is eight bytes further than its size says, which is exactly where the enlarged
    // index chunk ends. The index is one entry above 16 MiB.
    const std::uint32_t riff_size = index_at + 0x1000010;
    std::memcpy(big_index.bytes.data() + 4, &riff_size, 4);
    const std::vector<std::uint32_t> sectors =
        use_files({huge_chunk.bytes, both.bytes, not_riff.bytes, tiny.bytes, no_audio.bytes,
                   small_index.bytes, big_index.bytes});
    const char* names[] = {"chunk size 0xFFFFFFF8", "and RIFF size 0xFFFFFFFF", "no RIFF",
                           "RIFF size 15",          "no audio chunk",           "an index of 8 bytes",
                           "an index above 16 MiB"};
    for (std::size_t i = 0; i < sectors.size(); ++i)
        EXPECT_EQ(movie_sound_index(sectors[i]), 0u) << names[i];
    EXPECT_EQ(movie_sound_index(0), 0u);
    EXPECT_EQ(movie_sound_index(0x7FFFFFFF), 0u) << "past the disc";
}

TEST_F(MovieSound, AMovieStartPlaysTheSoundOfTheFileLastRead) {
    // Must be in place before the first list, since each list passes the current movie number on
    // to it.
    qor::testing::RecordingGs gs;
    const Avi avi = make_avi({{"01wb", 100, 0x11}, {"01wb", 200, 0x22}});
    // The slot below names sector 0 and no real end, so the start finds its file through this
    // sector instead.
    movie_sector = use_files({avi.bytes})[0];
    const auto lines = run({slot(0, 0, 0x7FFFFFFF, 0), start(0, 46, 0x2000, 4096)});
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "streamer: vblank 100 cmd 1E stream 0 args 0000 0000 7FFF FFFF 0000 0000 0000",
                  "streamer: vblank 100 cmd 01 stream 0 args 002E 2000 1FFF 1000",
                  fmt::format("streamer: vblank 100 movie sound: AVI at sector {}, 300 bytes", movie_sector),
              }));
    // Base 0 and 300 bytes are places in the joined audio of the file, not on the disc, which is
    // why the stream must get movie_sound_read as its reader.
    EXPECT_EQ(unit.take(), "start 0 0 300 2 8000 4096 2000 2000\n");
    EXPECT_EQ(unit.last_read, &movie_sound_read);
    EXPECT_TRUE(streamer.movie);
    EXPECT_EQ(streamer.movie_counter, 1u);
    EXPECT_TRUE(streamer.music.disc_stream);
    // The window hears of movie 1 while it plays, then of none.
    run({});
    run({{5, {0}}});
    // One line for each of the three lists: the start, the empty one and the stop.
    EXPECT_EQ(gs.take_calls(), "movie 1\nmovie 1\nmovie 0\n");
    // Other music is no movie.
    run({slot(0, 40, 0x1000, 0), start(0, 20, 0x2000, 4096)});
    EXPECT_FALSE(streamer.movie);
}

TEST_F(MovieSound, UploadsReadTheSlotOnwardIntoSoundRam) {
    std::vector<std::uint8_t> file(0x3000);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::uint32_t sector = use_files({file})[0];
    // Command 52 gives slot, mark, then address and length as halves: 0x800 bytes go to 0x12000,
    // read from the slot's offset of 0x100.
    run({slot(4, sector, 0x3000, 0x100), {52, {4, 0x99, 0x0001, 0x2000, 0, 0x800}}});
    EXPECT_EQ(unit.take(), "ram 12000 2048\n");
    EXPECT_EQ(unit.sound_ram_written, std::vector<std::uint8_t>(file.begin() + 0x100, file.begin() + 0x900));
    run({{52, {4, 0x77, 0x0001, 0x2800, 0, 0x400}}});
    // The first upload moved the slot on to 0x900, so the second continues there without a new
    // slot command.
    EXPECT_EQ(unit.sound_ram_written, std::vector<std::uint8_t>(file.begin() + 0x900, file.begin() + 0xD00));
    // The slot is in the high half and the mark in the low one.
    EXPECT_EQ(streamer.mark52, 0x40099u) << "the first upload's mark stays";
    EXPECT_EQ(streamer.slots[4].upload_offset, 0xD00u);
    // A read past the disc leaves sound RAM alone; the offset moves on all the same. Lengths stop at 2 MiB.
    unit.take();
    run({slot(5, 0x7FFFFF00, 0x7FFFFFFF, 0), {52, {5, 0, 0, 0, 0x7FFF, 0xFFFF}}});
    EXPECT_EQ(unit.take(), "");
    // The length asked for, 0x7FFFFFFF, is cut to 0x200000, and the offset moves by the cut
    // length.
    EXPECT_EQ(streamer.slots[5].upload_offset, 0x200000u);
}

} // namespace
