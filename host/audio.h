// Sound output: the default device at 48 kHz, two channels, signed 16-bit, fed 10 ms at a time.
// The caller queues buffers of frames; the device's own thread plays them in order (silence when none
// is queued) and reports every buffer it has used up, so the caller can top the queue up.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace host {

class AudioOut {
public:
    static constexpr int rate = 48000;
    static constexpr int channels = 2;
    static constexpr int callback_frames = rate / 100;
    static constexpr std::size_t max_queued = 16;

    AudioOut() = default;
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;
    ~AudioOut();

    // Starts SDL's audio and opens and starts the default device in exactly the format above; on_buffer_end
    // runs on the device's thread each time a queued buffer is used up. False with *error set to SDL's
    // text when the subsystem or the device cannot start; nothing is left open then.
    bool open(std::function<void()> on_buffer_end, std::string* error);
    // Stops the device's thread and forgets what is queued.
    void close();
    bool is_open() const { return device_ != 0; }

    // Every sample is multiplied by the gain on its way out; 0 makes the output silent.
    void set_gain(float gain) { gain_.store(gain, std::memory_order_relaxed); }

    // Queues interleaved frames, which must stay unchanged until their end is reported. False when the
    // device is not open or max_queued buffers are waiting.
    bool submit(const std::int16_t* samples, std::size_t frames);
    // Buffers queued and not yet used up.
    std::size_t queued() const;

private:
    struct Buffer {
        const std::int16_t* samples = nullptr;
        std::size_t frames = 0;
    };
    static void device_callback(void* self, std::uint8_t* stream, int bytes);
    void fill(std::int16_t* out, std::size_t frames);

    std::uint32_t device_ = 0;
    std::function<void()> on_buffer_end_;
    std::atomic<float> gain_{1.0f};
    mutable std::mutex queue_lock_;
    std::array<Buffer, max_queued> queue_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t head_played_ = 0; // frames of the head buffer already played
};

} // namespace host
