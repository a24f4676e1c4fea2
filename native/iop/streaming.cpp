/*
 * Carries out lists of streaming commands from guest memory on a sound unit and answers each list
 * with a status block. A call walks the list first, each command changing the shared streamer
 * state and, where there is sound to play, the unit. It then tells the GS which movie is playing
 * and builds the reply from the state just changed. Slots must be described before a channel
 * starts from them, because starting copies the slot's place and length. Channels play from the
 * disc through the unit, or are only timed by refreshes when there is nothing to play. A movie's
 * sound comes from the audio chunks of its AVI file, indexed when the music channel starts and
 * read back as one run of bytes.
 */
#include "native/iop/streaming.h"

#include "native/base/clock.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/gs/gs.h"
#include "native/iop/disc_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qor {

StreamerState streamer;

namespace {

constexpr std::uint32_t list_words = 4096;
// As a duration this is never reached in practice, so a channel timed by refreshes lasts until a
// command stops it.
constexpr std::uint64_t no_end = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t interleave = 0x8000;
// The stream numbers equal the P values that command 5 accepts, and it hands P to the unit
// unchanged, so the two must stay 0 and 2.
constexpr int music_stream = 0;
constexpr int speech_stream = 2;
// Upload lengths come from guest memory; this cap of 2 MB bounds the buffer made for one.
constexpr std::uint32_t upload_limit = 0x200000;
constexpr std::uint32_t movie_slot_end = 0x7FFFFFFF;
constexpr std::size_t record_limit = 60;
constexpr std::uint64_t ended_lines_limit = 40;
constexpr std::uint64_t quiet_lines_limit = 400;
constexpr std::uint64_t loud_lines_limit = 200000;
constexpr std::size_t args_text_limit = 128;
// Bounds the buffer made from a size read off the disc: at 16 bytes an entry, 1,048,576 entries at
// most.
constexpr std::uint32_t movie_index_limit = 0x1000000;
constexpr std::uint32_t movie_total_limit = 0x7FFFFFF0;

SoundUnit own_unit;
// Every sound call goes through this pointer, so a test can put another unit in its place.
SoundUnit* unit = &own_unit;

// Empty until first needed, so the switch is read once and then kept until reset_streamer clears
// it.
std::optional<std::uint64_t> log_level;

std::uint64_t streamer_log_level() {
    if (!log_level)
        log_level = switch_value(Switch::streamer_log).count;
    return *log_level;
}

// The audio chunks of the movie playing, and where each begins in the stream of their bytes.
struct MovieIndex {
    // Guards the three vectors, which keep equal lengths: position i in each describes the same
    // chunk. The starts rise strictly, since empty chunks are left out, and the search in
    // movie_sound_read depends on that.
    std::mutex mutex;
    std::vector<std::uint64_t> disc_offsets;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> starts;
};

MovieIndex& movie_index() {
    static MovieIndex index;
    return index;
}

// The list's words by the guest memory rule: a word outside RAM reads 0.
std::uint16_t list_word(std::uint32_t list, std::uint32_t index) {
    const std::uint32_t address = list + 2 * index;
    std::uint16_t word = 0;
    if (in_guest_ram(address, 2))
        std::memcpy(&word, guest_ram + (address & guest_address_mask), 2);
    return word;
}

// Bytes of ADPCM (16 a block of 28 samples) at the rate, as refreshes.
std::uint64_t refreshes_of_bytes(std::uint64_t bytes, std::uint32_t rate) {
    // 28 samples a block times 60000/1001 refreshes a second gives the 1680000 / 1001. For
    // example, 48000 bytes at 48000 Hz are 3000 blocks, or 1.75 seconds, which comes out as 104
    // refreshes, rounded down. The max keeps a rate of 0 from dividing by zero.
    return bytes / 16 * 1680000 / 1001 / std::max<std::uint32_t>(rate, 1);
}

// One command as read from the list: its number and its arguments, a[0] being P.
struct Command {
    std::uint16_t number;
    std::uint16_t n;
    // Points into the buffer that streamer_commands refills for each command, so it must not be
    // kept after the command has run.
    const std::uint16_t* a;

    std::uint32_t p() const { return n > 0 ? a[0] : 0; }
    // Two argument words, high first.
    std::uint32_t pair(int i) const { return std::uint32_t{a[i]} << 16 | a[i + 1]; }
};

// Holds only while the channel is active; once it stops, the same voice numbers are ordinary
// voices again.
bool is_music_voice(std::uint32_t voice) {
    const StreamerChannel& m = streamer.music;
    return m.active && (voice == m.voice_a || voice == m.voice_b);
}

bool is_speech_voice(std::uint32_t voice) {
    return streamer.speech.active && voice == streamer.speech.voice_a;
}

bool is_stream_voice(std::uint32_t voice) {
    return is_music_voice(voice) || is_speech_voice(voice);
}

// Level 0 logs only the commands that describe, start, queue or stop streams, level 1 all but 9
// and 14, and higher levels everything. All share one line counter, held to a lower limit at level
// 0.
bool logged(std::uint16_t number) {
    const std::uint64_t level = streamer_log_level();
    if (level == 0) {
        switch (number) {
        case 1:
        case 5:
        case 27:
        case 30:
        case 41:
        case 44:
            return streamer.commands_logged < quiet_lines_limit;
        default:
            return false;
        }
    }
    if (level == 1 && (number == 14 || number == 9))
        return false;
    return streamer.commands_logged < loud_lines_limit;
}

void log_command(const Command& c) {
    if (!logged(c.number))
        return;
    ++streamer.commands_logged;
    std::string args;
    char piece[8];
    // Starts at 1 because P is already printed as the stream, and shows at most 15 further
    // arguments.
    for (int i = 1; i < std::min<int>(c.n, 16); ++i) {
        std::snprintf(piece, sizeof piece, " %04X", c.a[i]);
        if (args.size() + std::strlen(piece) >= args_text_limit)
            break;
        args += piece;
    }
    log_line("streamer: vblank %llu cmd %02X stream %u args%s",
             static_cast<unsigned long long>(refresh_count), c.number, c.p(), args.c_str());
}

void start_channel(const Command& c) {
    const std::uint32_t p = c.p();
    const bool music = p == 0;
    // Slot 0 plays as music; a start from any other slot takes the speech channel, though the
    // sound's place still comes from that slot.
    StreamerChannel& ch = music ? streamer.music : streamer.speech;
    const StreamerSlot& slot = streamer.slots[p];
    ch.active = true;
    ch.start = refresh_count;
    ch.pause = 0;
    ch.voice_a = c.a[1] & 0x3F;
    ch.level = c.a[2];
    if (music && ch.voice_a == 46)
        menu_music_started = true;
    // A pitch of 4096 means 48000 Hz, so 2048 gives 24000. The floor of 4000 keeps the rate usable
    // as a divisor.
    ch.rate = std::max<std::uint32_t>(std::uint32_t{c.a[4]} * 48000 / 4096, 4000);
    ch.size = slot.length;
    // Music bytes are shared between two voices, so only half of them count towards the playing
    // time: 0x60000 bytes at 48000 Hz last 429 refreshes. Speech is one voice and counts in full.
    ch.duration = ch.size == 0 ? no_end : refreshes_of_bytes(music ? ch.size / 2 : ch.size, ch.rate);

    // A slot with no sector and this end value stands for a movie, whose place on the disc comes
    // from movie_sector instead. If the unit is not ready or no audio is found, the channel still
    // runs, timed by the duration set above.
    if (music && slot.sector == 0 && slot.end == movie_slot_end) {
        streamer.movie = true;
        ++streamer.movie_counter;
        ch.disc_stream = false;
        if (unit->is_ready()) {
            ch.size = movie_sound_index(movie_sector);
            log_line("streamer: vblank %llu movie sound: AVI at sector %u, %u bytes",
                     static_cast<unsigned long long>(refresh_count), movie_sector, ch.size);
            ch.disc_stream = ch.size != 0;
            if (ch.disc_stream)
                unit->stream_start(music_stream, movie_sound_read, 0, ch.size, 2, interleave, c.a[4], c.a[2],
                                   c.a[2]);
        }
        return;
    }
    if (music)
        streamer.movie = false;
    // Without a ready unit, a sector and a length, the channel makes no sound but still reports a
    // position worked out from the refresh count.
    ch.disc_stream = unit->is_ready() && slot.sector != 0 && slot.length != 0;
    if (ch.disc_stream)
        unit->stream_start(music ? music_stream : speech_stream, disc_read,
                           std::uint64_t{slot.sector} * disc_sector_bytes + slot.play_offset, slot.length,
                           music ? 2 : 1, interleave, c.a[4], c.a[2], music ? c.a[2] : c.a[3]);
}

void set_pitch(const Command& c) {
    const std::uint32_t p = c.p();
    if (!is_stream_voice(p)) {
        unit->voice_set_pitch(static_cast<int>(p), c.a[1]);
        return;
    }
    const bool music = is_music_voice(p);
    StreamerChannel& ch = music ? streamer.music : streamer.speech;
    // Pitch 0 pauses a stream. The first zero marks the time and repeats leave it alone; the next
    // nonzero pitch moves the start forward by the time paused. Started at 100, paused at 160 and
    // resumed at 200, the start becomes 140, so 60 refreshes still count as played.
    if (c.a[1] == 0) {
        if (ch.pause == 0)
            ch.pause = refresh_count;
    } else if (ch.pause != 0) {
        ch.start += refresh_count - ch.pause;
        ch.pause = 0;
    }
    unit->stream_set_pitch(music ? music_stream : speech_stream, c.a[1]);
}

void set_volume(const Command& c) {
    const std::uint32_t p = c.p();
    const StreamerChannel& m = streamer.music;
    // The two music voices are one stereo stream in the unit, so each voice's command passes on
    // only its own side and gives -1 for the other.
    if (m.active && p == m.voice_a)
        unit->stream_set_volume(music_stream, c.a[1], -1);
    else if (m.active && p == m.voice_b)
        unit->stream_set_volume(music_stream, -1, c.a[2]);
    else if (is_speech_voice(p))
        unit->stream_set_volume(speech_stream, c.a[1], c.a[2]);
    else
        unit->voice_set_volume(static_cast<int>(p), c.a[1], c.a[2]);
}

void queue_speech(const Command& c) {
    StreamerChannel& ch = streamer.speech;
    const std::uint32_t entries = c.a[1];
    for (std::uint32_t k = 0; k < entries; ++k) {
        // Each entry takes five words: slot, size pair, offset pair. With n = 12 the entries at 2
        // and 7 fit, and a third at 12 would need 17 words, so the loop stops whatever count was
        // sent.
        const std::uint32_t at = 2 + 5 * k;
        if (at + 5 > c.n)
            break;
        const StreamerSlot& slot = streamer.slots[c.a[at] & 7];
        const std::uint32_t size = c.pair(static_cast<int>(at + 1));
        const std::uint32_t offset = c.pair(static_cast<int>(at + 3));
        if (ch.disc_stream && slot.sector != 0)
            unit->stream_queue_segment(speech_stream, std::uint64_t{slot.sector} * disc_sector_bytes + offset,
                                       size);
        // A channel with no end known keeps none.
        if (ch.duration != no_end)
            ch.duration = std::min(ch.duration + refreshes_of_bytes(size, ch.rate), no_end - 1);
    }
}

void upload(const Command& c) {
    const std::uint32_t p = c.p();
    StreamerSlot& slot = streamer.slots[p];
    const std::uint32_t length = std::min(c.pair(4), upload_limit);
    const std::uint32_t destination = c.pair(2);
    // Only the first upload sets the mark; every later status reply repeats it.
    if (!streamer.mark52_set) {
        streamer.mark52_set = true;
        streamer.mark52 = p << 16 | c.a[1];
    }
    if (slot.sector != 0 && length != 0) {
        std::vector<std::uint8_t> buffer(length, 0);
        if (disc_read(std::uint64_t{slot.sector} * disc_sector_bytes + slot.upload_offset, buffer.data(),
                      length))
            unit->write_sound_ram(destination, buffer.data(), length);
    }
    // Moves on even when nothing was read, so the next upload from this slot continues where this
    // one's range ended.
    slot.upload_offset += length;
}

void run_command(const Command& c) {
    const std::uint32_t p = c.p();
    const std::uint16_t n = c.n;
    switch (c.number) {
    case 0:
        // The address comes from the table that command 28 fills, so that command has to come
        // first for the same P.
        if (n >= 6 && p < streamer.sound_address_table.size() && c.a[1] < audio::voice_count)
            unit->voice_setup(c.a[1], streamer.sound_address_table[p], c.a[4], c.a[2], c.a[3]);
        break;
    case 1:
        if (n >= 5 && p < streamer.slots.size())
            start_channel(c);
        break;
    case 3:
        if (n >= 2 && p < audio::voice_count)
            set_pitch(c);
        break;
    case 4:
        // Voices held by an active stream are left alone here and in the key-on case, since the
        // stream drives them.
        if (n >= 1 && p < audio::voice_count && !is_stream_voice(p))
            unit->voice_key_off(static_cast<int>(p));
        break;
    case 5:
        if (n >= 1 && (p == 0 || p == 2)) {
            (p == 0 ? streamer.music : streamer.speech).active = false;
            unit->stream_stop(static_cast<int>(p));
        }
        break;
    case 14:
        // P itself is the high word here; the value is sent back in each status reply.
        if (n >= 2)
            streamer.mark14 = c.pair(0);
        break;
    case 24:
    case 25:
        if (n >= 1 && p < audio::voice_count && !is_stream_voice(p))
            unit->voice_key_on(static_cast<int>(p));
        break;
    case 27:
        if (n >= 2 && p == 2 && streamer.speech.active)
            queue_speech(c);
        break;
    case 28:
        if (n >= 3 && p < streamer.sound_address_table.size())
            streamer.sound_address_table[p] = c.pair(1);
        break;
    case 30:
        // Describes a slot. Playing and uploading begin at the same offset but move separately
        // afterwards: command 41 changes only the playing side, command 52 only the upload side.
        // An end at or before the offset gives length 0 rather than wrapping.
        if (n >= 8 && p < streamer.slots.size()) {
            StreamerSlot& slot = streamer.slots[p];
            slot.sector = c.pair(1);
            slot.end = c.pair(3);
            slot.upload_offset = slot.play_offset = c.pair(6);
            slot.length = slot.end > slot.play_offset ? slot.end - slot.play_offset : 0;
        }
        break;
    case 41:
        if (n >= 5 && p < streamer.slots.size()) {
            streamer.slots[p].play_offset = c.pair(1);
            streamer.slots[p].length = c.pair(3);
        }
        break;
    case 44:
        // The second music voice is set here and not by the start, which leaves it as it was, so
        // this command may come before or after command 1.
        if (n >= 2 && (p & 0xFF) == 0)
            streamer.music.voice_b = c.a[1] & 0x3F;
        break;
    case 52:
        if (n >= 6 && p < streamer.slots.size())
            upload(c);
        break;
    case 203:
        if (n >= 3 && p < audio::voice_count)
            set_volume(c);
        break;
    default:
        break;
    }
}

// The reply's words; a word that would lie at or past the receive size is not written.
class Reply {
public:
    Reply(std::uint32_t address, std::uint32_t size) : address_(address), size_(size) {}
    void put(std::uint64_t word, std::uint32_t value) const {
        // The whole word must fit: with a size of 8, words 0 and 1 are written and word 2 is
        // dropped. The 64-bit word number keeps the test from wrapping.
        if ((word + 1) * 4 <= size_)
            write_guest_u32(address_ + static_cast<std::uint32_t>(word * 4), value);
    }

private:
    std::uint32_t address_;
    std::uint32_t size_;
};

struct Record {
    std::uint32_t w[6];
};

// The end check, then the channel's records while it plays.
void channel_records(StreamerChannel& ch, bool music, std::vector<Record>& records) {
    if (!ch.active)
        return;
    const int stream = music ? music_stream : speech_stream;
    // A paused channel is not tested for its end, so it stays active however long the pause. A
    // disc stream ends when the unit says so, any other when its duration has passed.
    if (ch.pause == 0) {
        const bool ended =
            ch.disc_stream ? !unit->stream_active(stream) : refresh_count - ch.start >= ch.duration;
        if (ended) {
            ch.active = false;
            if (streamer.ended_lines < ended_lines_limit) {
                ++streamer.ended_lines;
                log_line("streamer: vblank %llu %s ended", static_cast<unsigned long long>(refresh_count),
                         music ? "music" : "speech");
            }
            return;
        }
    }
    std::uint64_t e;
    if (ch.disc_stream) {
        // Turns samples into ADPCM bytes, 16 for each 28 samples.
        e = unit->stream_position(stream) * 16 / 28;
    } else {
        // While paused, the position stays at the moment of the pause.
        const std::uint64_t now = ch.pause != 0 ? ch.pause : refresh_count;
        e = (now - ch.start) * ch.rate * 16 / 28 * 1001 / 60000;
    }
    const std::uint32_t lo = static_cast<std::uint32_t>(e & 0xFFFF);
    const std::uint32_t high = static_cast<std::uint32_t>(e & 0xFFFF0000);
    // The position is reported within a 64 KB window, with the passed windows in the high part and
    // this bit set in the window's second half. For e = 0x18000, lo is 0x8000, high is 0x10000 and
    // d is 4.
    const std::uint32_t d = lo >= 0x8000 ? 4 : 0;
    if (music) {
        records.push_back(
            {{0x7FFF0000u | std::uint32_t{ch.voice_a} << 10 | d, lo + 0x5010, 0x80000000u, 0, 0x5010, high}});
        records.push_back(
            {{0x7FFF0010u | std::uint32_t{ch.voice_b} << 10 | d, lo + 0x15010, 0, 0, 0x15010, 0}});
    } else {
        records.push_back({{0x7FFF0020u | std::uint32_t{ch.voice_a} << 10 | d, lo + 0x25010, 0x80000000u, 0,
                            0x25010, high}});
    }
}

void write_status(std::uint32_t reply, std::uint32_t reply_size) {
    std::vector<Record> records;
    channel_records(streamer.music, true, records);
    channel_records(streamer.speech, false, records);
    // Stream records are already in place, so the record limit can only cut off ordinary voices.
    for (std::uint32_t k = 0; k < audio::voice_count && records.size() < record_limit; ++k) {
        if (is_stream_voice(k))
            continue;
        std::int32_t current = 0, start = 0;
        if (unit->voice_state(static_cast<int>(k), &current, &start))
            records.push_back({{0x7FFF0000u | k << 10 | k << 4, static_cast<std::uint32_t>(current),
                                0x80000000u, 0, static_cast<std::uint32_t>(start), 0}});
    }
    const Reply out(reply, reply_size);
    const std::uint64_t c = records.size();
    out.put(0, static_cast<std::uint32_t>(c));
    for (std::uint64_t k = 0; k < c; ++k)
        for (std::uint64_t i = 0; i < 6; ++i)
            out.put(1 + 6 * k + i, records[k].w[i]);
    // The closing words follow the last record, so their place moves with the count: with two
    // records t is 13, and the counter lies at byte 52.
    const std::uint64_t t = 1 + 6 * c;
    out.put(t, ++streamer.status_counter);
    out.put(t + 1, 0xFFFFFFFF);
    out.put(t + 3, streamer.mark14);
    if (streamer.mark52_set) {
        out.put(t + 65, 2);
        out.put(t + 66, 3);
        out.put(t + 67, streamer.mark52);
        out.put(t + 69, streamer.mark52 + 0x20000);
    }
}

} // namespace

void streamer_commands(std::uint32_t commands, std::uint32_t reply, std::uint32_t reply_size) {
    std::uint16_t args[list_words];
    std::uint32_t count = list_word(commands, 0);
    std::uint32_t at = 1;
    // The count comes from the guest, so the walk is also bounded by the list size: both header
    // words must lie inside it, and then all the arguments, before anything is copied into args.
    while (count > 0 && at + 1 < list_words) {
        Command c{list_word(commands, at), list_word(commands, at + 1), args};
        if (at + 2 + std::uint32_t{c.n} > list_words)
            break;
        for (std::uint32_t i = 0; i < c.n; ++i)
            args[i] = list_word(commands, at + 2 + i);
        // Arguments a command reads beyond its n are never looked at: each case checks n first.
        log_command(c);
        run_command(c);
        at += 2 + std::uint32_t{c.n};
        --count;
    }
    // Set after the commands, so a movie started in this list shows at once. Music found ended in
    // write_status below is dropped from here only on the next call.
    gs::SetMovie(streamer.music.active && streamer.movie ? static_cast<std::int32_t>(streamer.movie_counter)
                                                         : 0);
    write_status(reply, reply_size);
}

// Builds the index for movie_sound_read and returns the audio's total bytes, or 0 when there is
// none to play. A failure on the way returns before the stored index is touched, so the previous
// one stays.
std::uint32_t movie_sound_index(std::uint32_t sector) {
    if (sector == 0)
        return 0;
    const std::uint64_t base = std::uint64_t{sector} * disc_sector_bytes;
    std::uint8_t head[12];
    if (!disc_read(base, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0)
        return 0;
    const auto u32_at = [](const std::uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    // In 64 bits no size wraps an offset back, and every step moves forward by at least 8 bytes.
    const std::uint64_t end = std::uint64_t{u32_at(head + 4)} + 8;
    if (end <= 23)
        return 0;
    std::optional<std::uint64_t> movi, index_at;
    std::uint32_t index_size = 0;
    for (std::uint64_t offset = 12; offset + 12 <= end;) {
        std::uint8_t chunk[12];
        if (!disc_read(base + offset, chunk, sizeof chunk))
            return 0;
        const std::uint32_t size = u32_at(chunk + 4);
        // Offsets in the index count from the "movi" tag itself, 8 bytes into the LIST chunk.
        if (std::memcmp(chunk, "LIST", 4) == 0 && std::memcmp(chunk + 8, "movi", 4) == 0)
            movi = offset + 8;
        if (std::memcmp(chunk, "idx1", 4) == 0) {
            index_at = offset + 8;
            index_size = size;
        }
        // Chunks are padded to an even length: one at 12 with size 5 is followed by one at 26.
        const std::uint64_t next = offset + 8 + size + (size & 1);
        if (next <= offset)
            return 0;
        offset = next;
    }
    if (!movi || !index_at || index_size < 16 || index_size > movie_index_limit)
        return 0;
    std::vector<std::uint8_t> index(index_size);
    if (!disc_read(base + *index_at, index.data(), index.size()))
        return 0;
    std::vector<std::uint64_t> disc_offsets, starts;
    std::vector<std::uint32_t> sizes;
    std::uint64_t total = 0;
    for (std::size_t at = 0; at + 16 <= index.size(); at += 16) {
        const std::uint8_t* entry = index.data() + at;
        const std::uint32_t size = u32_at(entry + 12);
        // Keeps only audio chunks, whose tags end in "wb".
        if (entry[2] != 'w' || entry[3] != 'b' || size == 0)
            continue;
        // The entry points at the chunk's own header, and the last 8 skip it. With the LIST at
        // 0x1000, an entry offset of 4 puts the data at 0x1014 from the file's start.
        disc_offsets.push_back(base + *movi + u32_at(entry + 8) + 8);
        sizes.push_back(size);
        starts.push_back(total);
        total += size;
    }
    MovieIndex& m = movie_index();
    {
        // The vectors were built outside the lock, so a reader waits only for the moves and sees
        // either the old index or the new one, never a mix.
        const std::lock_guard hold(m.mutex);
        m.disc_offsets = std::move(disc_offsets);
        m.sizes = std::move(sizes);
        m.starts = std::move(starts);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, movie_total_limit));
}

// Reads the audio chunks as if they lay end to end. With chunks of 100 and 50 bytes, 30 bytes from
// offset 90 take 10 from the first and 20 from the second. False means no index or a failed disc
// read; the destination may then be partly filled.
bool movie_sound_read(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) {
    MovieIndex& m = movie_index();
    const std::lock_guard hold(m.mutex);
    // Finds the first chunk starting after the offset; the one before it holds the offset. As the
    // first start is 0, there is no chunk before only when the index is empty.
    const auto after = std::upper_bound(m.starts.begin(), m.starts.end(), offset);
    if (after == m.starts.begin())
        return false;
    if (length == 0)
        return true;
    for (std::size_t i = static_cast<std::size_t>(after - m.starts.begin()) - 1;
         i < m.starts.size() && length > 0; ++i) {
        const std::uint64_t within = offset > m.starts[i] ? offset - m.starts[i] : 0;
        if (within >= m.sizes[i])
            continue;
        const std::uint64_t n = std::min<std::uint64_t>(m.sizes[i] - within, length);
        if (!disc_read(m.disc_offsets[i] + within, destination, n))
            return false;
        destination += n;
        length -= n;
        offset += n;
    }
    // Past the last chunk the rest is filled with zeros and still counts as a successful read.
    std::memset(destination, 0, length);
    return true;
}

namespace testing {

void use_sound_unit(SoundUnit* stand_in) {
    unit = stand_in ? stand_in : &own_unit;
}

// The sound unit in use is left as it is. The movie index is cleared field by field under its lock
// because a mutex cannot be assigned.
void reset_streamer() {
    streamer = {};
    log_level.reset();
    MovieIndex& m = movie_index();
    const std::lock_guard hold(m.mutex);
    m.disc_offsets.clear();
    m.sizes.clear();
    m.starts.clear();
}

} // namespace testing

} // namespace qor
