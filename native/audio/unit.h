// The sound unit's state and the pieces of its mix, shared by the unit's files and its tests.
#pragma once

#include "host/audio.h"
#include "native/audio/adpcm.h"
#include "native/audio/audio.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace audio {

inline constexpr int block_frames = 256;
inline constexpr int block_floats = block_frames * 2;
inline constexpr std::uint32_t max_pitch = 0x3FFF;
inline constexpr std::uint32_t phase_one = 4096; // one source sample in pitch and phase units

struct Voice {
    bool active = false;
    bool key_off = false;
    bool ended = false; // the block with the end flag is playing; the voice stops when it is used up
    std::uint32_t start = 0;
    std::uint32_t next = 0;
    std::uint32_t current = 0;
    std::uint32_t loop = 0;
    std::uint32_t pitch = 0;
    std::uint32_t phase = 0;
    std::int32_t history[2] = {0, 0};
    std::int32_t index = 0;
    std::int32_t prev = 0, cur = 0;
    std::int16_t samples[block_samples] = {};
    float volume_left = 0, volume_right = 0;
    float envelope = 0;
    float last_left = 0, last_right = 0;
    float tail_left = 0, tail_right = 0; // what remains of an interrupted sound, fading out
};

struct Segment {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
};

struct Stream {
    bool active = false;
    bool ended = false; // no more data will come
    bool paused = false;
    StreamRead read = nullptr;
    int channels = 2;
    std::uint64_t base = 0;
    std::uint64_t generation = 0; // a read that straddles a start or stop is thrown away
    std::uint64_t frames_consumed = 0;
    std::uint32_t segment_size = 0;
    std::uint32_t segment_read = 0;
    std::uint32_t interleave = 0x8000;
    std::uint32_t pitch = 4096;
    std::uint32_t phase = 0;
    std::deque<Segment> queue;
    std::int32_t history[2][2] = {};
    std::int32_t prev[2] = {}, cur[2] = {};
    std::vector<std::int16_t> decoded[2];
    std::size_t position = 0;
    float volume_left = 1, volume_right = 1;
    float target_left = 1, target_right = 1;

    std::size_t buffered() const { return decoded[0].size() - position; }
};

// Signalled by the output each time a buffer is used up, and by shutdown; a waiter clears it.
class RenderEvent {
public:
    void set();
    void wait_for(std::chrono::milliseconds limit);

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool set_ = false;
};

struct Unit {
    std::mutex mutex; // guards voices, streams and sound RAM
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    RenderEvent render_event;
    std::condition_variable refill_wake;
    std::array<Voice, voice_count> voices;
    std::array<Stream, stream_count> streams;
    std::vector<std::uint8_t> sound_ram = std::vector<std::uint8_t>(sound_ram_size);
    Stats counts;
    host::AudioOut output;
    std::thread render_thread, refill_thread;

    ~Unit();
};

Unit& unit();

// The point at phase (0-4096) between two source samples, as a float sample of -1..1.
inline float interpolate(std::int32_t prev, std::int32_t cur, std::uint32_t phase) {
    return (static_cast<float>(prev) +
            static_cast<float>(cur - prev) * (static_cast<float>(phase) / 4096.0f)) /
           32768.0f;
}

// A 15-bit volume of the sound processor as a gain: 0x3FFF and above give 1.0, bit 15 is ignored.
float volume_of(std::uint32_t value);

// One block of the mix into 512 floats; called with the audio mutex held.
void mix_block(float* mix);
void mix_voice(Voice& v, float* mix);
void mix_stream(Stream& s, float* mix, bool add);
// Scales the block so that no sample passes 0.9, and lets the gain recover gently when it can.
void apply_limiter(float* mix, float& gain);

// One read and decode of the stream; called with the audio mutex held by the lock, which it releases
// around the read. The scratch buffer belongs to the caller.
void refill_stream(Stream& s, std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& scratch);
// The refill thread's loop, until the stop flag is set.
void run_refills();

} // namespace audio
