// The game's streaming module: its command lists for music, speech, sound effects and movie sound,
// carried out on the runtime's sound unit, and the status the game polls.
#pragma once

#include "native/audio/audio.h"

#include <array>
#include <cstdint>

namespace qor {

// Carries out the command list at the guest address and writes the status reply. The call hook
// guarantees 4096 bytes of list and reply_size (at least 288) bytes of reply in RAM; the reply is
// written only inside those reply_size bytes.
void streamer_commands(std::uint32_t commands, std::uint32_t reply, std::uint32_t reply_size);

// Finds the audio chunks of the AVI file at the disc sector and makes them the movie sound stream;
// the total audio bytes, 0 when there are none or the file cannot be read.
std::uint32_t movie_sound_index(std::uint32_t sector);
// The movie sound stream's read function: bytes of the audio chunks at the logical offset, zeros past
// the last one. Runs on the sound refill thread.
bool movie_sound_read(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length);

// A music or speech channel of the module.
struct StreamerChannel {
    bool active = false;
    bool disc_stream = false; // a sound-unit stream plays the channel
    std::uint64_t start = 0;
    std::uint64_t duration = 0; // in refreshes; all ones: no end known
    std::uint64_t pause = 0;    // refresh at which it paused, 0 when playing
    std::uint16_t voice_a = 46;
    std::uint16_t voice_b = 47; // music only
    std::uint16_t level = 0x3FFF;
    std::uint32_t rate = 32332;
    std::uint32_t size = 0;
};

// Where a stream of the disc lies and what is uploaded or played of it.
struct StreamerSlot {
    std::uint32_t sector = 0;
    std::uint32_t end = 0;
    std::uint32_t upload_offset = 0;
    std::uint32_t play_offset = 0;
    std::uint32_t length = 0;
};

struct StreamerState {
    StreamerChannel music;
    StreamerChannel speech;
    std::array<StreamerSlot, 8> slots{};
    std::array<std::uint32_t, 512> sound_address_table{};
    bool movie = false; // the music is a movie's sound
    std::uint32_t movie_counter = 0;
    std::uint32_t mark14 = 0;
    std::uint32_t mark52 = 0;
    bool mark52_set = false;
    std::uint32_t status_counter = 0;
    std::uint64_t commands_logged = 0;
    std::uint64_t ended_lines = 0;
};

extern StreamerState streamer;

// The sound unit the commands drive: the runtime's own, or a test's stand-in.
struct SoundUnit {
    virtual ~SoundUnit() = default;
    virtual bool is_ready() { return audio::is_ready(); }
    virtual void write_sound_ram(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
        audio::write_sound_ram(address, data, length);
    }
    virtual void voice_setup(int voice, std::uint32_t start, std::uint16_t pitch, std::uint32_t left,
                             std::uint32_t right) {
        audio::voice_setup(voice, start, pitch, left, right);
    }
    virtual void voice_key_on(int voice) { audio::voice_key_on(voice); }
    virtual void voice_key_off(int voice) { audio::voice_key_off(voice); }
    virtual void voice_set_pitch(int voice, std::uint16_t pitch) { audio::voice_set_pitch(voice, pitch); }
    virtual void voice_set_volume(int voice, std::uint32_t left, std::uint32_t right) {
        audio::voice_set_volume(voice, left, right);
    }
    virtual bool voice_state(int voice, std::int32_t* current, std::int32_t* start) {
        return audio::voice_state(voice, current, start);
    }
    virtual void stream_start(int stream, audio::StreamRead read, std::uint64_t base, std::uint32_t size,
                              int channels, std::uint32_t interleave, std::uint16_t pitch, std::uint32_t left,
                              std::uint32_t right) {
        audio::stream_start(stream, read, base, size, channels, interleave, pitch, left, right);
    }
    virtual void stream_stop(int stream) { audio::stream_stop(stream); }
    virtual void stream_queue_segment(int stream, std::uint64_t base, std::uint32_t size) {
        audio::stream_queue_segment(stream, base, size);
    }
    virtual void stream_set_pitch(int stream, std::uint16_t pitch) { audio::stream_set_pitch(stream, pitch); }
    virtual void stream_set_volume(int stream, int left, int right) {
        audio::stream_set_volume(stream, left, right);
    }
    virtual bool stream_active(int stream) { return audio::stream_active(stream); }
    virtual std::uint64_t stream_position(int stream) { return audio::stream_position(stream); }
};

namespace testing {
// The commands drive this unit (null: the runtime's own again).
void use_sound_unit(SoundUnit* unit);
// The module as at start: channels, slots, the address table, marks, counters and the movie index; the
// log level read again from the switches.
void reset_streamer();
} // namespace testing

} // namespace qor
