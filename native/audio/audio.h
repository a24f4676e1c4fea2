// The runtime's sound unit, standing in for the console's sound processor: 2 MiB of sound RAM, 48 voices
// that play PS-ADPCM out of it, and 8 streams that decode ADPCM read through a callback ahead of time.
// Everything is mixed at 48 kHz stereo in 256-frame blocks through a limiter into the host's output.
// The game's streaming commands drive it from the scheduler thread; every operation takes the audio mutex.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

inline constexpr int voice_count = 48;
inline constexpr int stream_count = 8;
inline constexpr std::uint32_t sound_ram_size = 0x200000;

// Fetches raw ADPCM bytes of a stream; true only when every byte was delivered. Runs on the refill
// thread without the audio mutex.
using StreamRead = bool (*)(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length);

// Starts sound output and the unit's threads; true at once when already running, false with
// error_text set when the output cannot start (nothing is left running then). Throws when a thread
// cannot start.
bool init();
// The last failure of init.
const char* error_text();
// Stops the threads and closes the output. Voices, streams and sound RAM keep their contents.
void shutdown();
bool is_ready();

// Copies what fits below the end of sound RAM; addresses wrap at 2 MiB.
void write_sound_ram(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);

// Voice numbers outside 0-47 are ignored. Volumes are the sound processor's 15-bit values.
void voice_setup(int voice, std::uint32_t start, std::uint16_t pitch, std::uint32_t volume_left,
                 std::uint32_t volume_right);
// (Re)starts the voice at its start address; nothing while sound is not running.
void voice_key_on(int voice);
// Releases the voice: it fades out over 30 ms.
void voice_key_off(int voice);
void voice_set_pitch(int voice, std::uint16_t pitch);
void voice_set_volume(int voice, std::uint32_t left, std::uint32_t right);
// Whether the voice plays; its current block and start address into the pointers that are not null.
bool voice_state(int voice, std::int32_t* current, std::int32_t* start);

// Stream numbers outside 0-7 are ignored. A start replaces what the stream plays, at once; nothing
// while sound is not running.
void stream_start(int stream, StreamRead read, std::uint64_t base, std::uint32_t size, int channels,
                  std::uint32_t interleave, std::uint16_t pitch, std::uint32_t volume_left,
                  std::uint32_t volume_right);
void stream_stop(int stream);
// Plays the segment after the ones before it; only while the stream is active.
void stream_queue_segment(int stream, std::uint64_t base, std::uint32_t size);
// Pitch 0 pauses the stream; any other pitch resumes it.
void stream_set_pitch(int stream, std::uint16_t pitch);
// A negative volume keeps that side's volume.
void stream_set_volume(int stream, int left, int right);
bool stream_active(int stream);
// Frames played since the stream's last start.
std::uint64_t stream_position(int stream);

// What the unit did since the program started: the report's sound figures.
struct Stats {
    std::uint64_t bytes_uploaded = 0; // written into sound RAM
    std::uint64_t key_ons = 0;        // voices started
    std::uint64_t voice_frames = 0;   // output frames a voice sounded in, summed over the voices
    std::uint64_t stream_frames = 0;  // stream frames played, summed over the streams
};
Stats stats();

namespace testing {
// Every voice, stream and the limiter as at program start, sound RAM and the figures zeroed.
void reset_unit();
// Lets the control operations act as if sound were running, with no output and no threads; false ends it.
void run_without_output(bool on);
// Mixes blocks of 256 frames (interleaved left and right, before the limiter) into out, which holds
// blocks x 512 floats.
void mix_blocks(float* out, int blocks);
// One refill of the stream when it is active and not ended, whatever it holds buffered.
void refill(int stream);
// Decoded frames of the stream not yet played.
std::size_t buffered_frames(int stream);
} // namespace testing

} // namespace audio
