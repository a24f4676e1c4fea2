/*
 * Plays the caller's sample buffers through an SDL device. submit puts a pointer and a length into
 * a ring, and the device's thread empties the ring by way of device_callback and fill, which
 * copies the samples only then. queue_lock_ guards the ring's positions between the threads.
 * on_buffer_end_ has no lock, so it is changed only while no device is open.
 */
#include "host/audio.h"

#include "host/sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace host {

AudioOut::~AudioOut() {
    close();
}

bool AudioOut::open(std::function<void()> on_buffer_end, std::string* error) {
    close();
    if (!start_sdl(SDL_INIT_AUDIO, error))
        return false;
    on_buffer_end_ = std::move(on_buffer_end);
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = channels;
    wanted.samples = callback_frames;
    wanted.callback = &AudioOut::device_callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No format change is allowed: SDL converts for the hardware when it must.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        if (error)
            *error = SDL_GetError();
        on_buffer_end_ = nullptr;
        return false;
    }
    device_ = device;
    // SDL opens a device paused, so no callback runs before this call.
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void AudioOut::close() {
    if (device_ == 0)
        return;
    SDL_CloseAudioDevice(device_); // waits for the device's thread
    device_ = 0;
    on_buffer_end_ = nullptr;
    const std::lock_guard<std::mutex> hold(queue_lock_);
    head_ = count_ = head_played_ = 0;
}

bool AudioOut::submit(const std::int16_t* samples, std::size_t frames) {
    if (device_ == 0 || frames == 0)
        return false;
    const std::lock_guard<std::mutex> hold(queue_lock_);
    if (count_ == max_queued)
        return false;
    // With head_ at 14 and count_ at 3 the new entry wraps round to slot (14 + 3) % 16 = 1.
    queue_[(head_ + count_) % max_queued] = {samples, frames};
    ++count_;
    return true;
}

std::size_t AudioOut::queued() const {
    const std::lock_guard<std::mutex> hold(queue_lock_);
    return count_;
}

void AudioOut::device_callback(void* self, std::uint8_t* stream, int bytes) {
    static_assert(sizeof(std::int16_t) * channels == 4);
    auto* out = static_cast<AudioOut*>(self);
    out->fill(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(bytes) / 4);
}

void AudioOut::fill(std::int16_t* out, std::size_t frames) {
    std::size_t done = 0;
    std::size_t used_up = 0;
    {
        const std::lock_guard<std::mutex> hold(queue_lock_);
        while (done < frames && count_ > 0) {
            const Buffer& b = queue_[head_];
            // A request may span buffers: for 480 frames with 300 left in the head, this pass
            // takes 300 and the next up to 180 from the buffer behind it.
            const std::size_t n = std::min(frames - done, b.frames - head_played_);
            std::memcpy(out + done * channels, b.samples + head_played_ * channels,
                        n * channels * sizeof(std::int16_t));
            done += n;
            head_played_ += n;
            if (head_played_ == b.frames) {
                head_ = (head_ + 1) % max_queued;
                --count_;
                head_played_ = 0;
                ++used_up;
            }
        }
    }
    std::memset(out + done * channels, 0, (frames - done) * channels * sizeof(std::int16_t));
    const float gain = gain_.load(std::memory_order_relaxed);
    // The clamp matters for a gain above 1: 20000 at gain 2 gives 40000, which is stored as 32767.
    if (gain != 1.0f)
        for (std::size_t i = 0; i < done * channels; ++i)
            out[i] = static_cast<std::int16_t>(std::clamp(out[i] * gain, -32768.0f, 32767.0f));
    // Runs after the lock is released, since a callback that calls submit would otherwise lock
    // queue_lock_ twice on this thread.
    for (std::size_t i = 0; i < used_up && on_buffer_end_; ++i)
        on_buffer_end_();
}

} // namespace host
