// The 8 streams: ADPCM read through a callback and decoded ahead of playback on the refill thread, so
// the mixer only interpolates.
#include "native/audio/unit.h"

#include <algorithm>

namespace audio {

namespace {

constexpr std::size_t refill_below = 24000; // frames buffered: 0.5 s
constexpr std::size_t wake_below = 12000;   // the mixer asks for a refill under 0.25 s
constexpr std::uint32_t mono_chunk = 16384;
constexpr std::uint32_t min_pitch = 256;
constexpr float volume_step = 1.0f / 1024; // per frame, so a volume change never clicks
constexpr auto refill_wait = std::chrono::milliseconds(20);

Stream* stream_at(int stream) {
    return stream >= 0 && stream < stream_count ? &unit().streams[stream] : nullptr;
}

std::uint32_t clamp_pitch(std::uint32_t pitch) {
    return std::clamp<std::uint32_t>(pitch, min_pitch, max_pitch);
}

// Stops exactly on the target, as the step is cut there by min or max; a swing from 0 to 1 takes
// 1024 frames, about 21 ms.
float toward(float volume, float target) {
    return volume < target ? std::min(volume + volume_step, target) : std::max(volume - volume_step, target);
}

// Decodes the channel's whole blocks; false when an end block stopped it.
bool decode_channel(Stream& s, int c, const std::uint8_t* bytes, std::uint32_t length) {
    std::vector<std::int16_t>& out = s.decoded[c];
    for (std::uint32_t at = 0; at + block_bytes <= length; at += block_bytes) {
        const std::size_t end = out.size();
        out.resize(end + block_samples);
        if (ends_without_repeat(decode_adpcm_block(bytes + at, s.history[c], out.data() + end)))
            return false;
    }
    return true;
}

} // namespace

// Takes one chunk at most per call, with the mutex held on entry and on return but released around
// the read, so the stream may change in the middle. A used-up segment is replaced by the next
// queued one, and an empty queue marks the stream ended; the frames still buffered play on.
void refill_stream(Stream& s, std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& scratch) {
    if (s.segment_read >= s.segment_size) {
        if (s.queue.empty()) {
            s.ended = true;
            return;
        }
        s.base = s.queue.front().base;
        s.segment_size = s.queue.front().size;
        s.queue.pop_front();
        s.segment_read = 0;
        // Each block is predicted from the two samples before it, and a new segment must not lean
        // on the old one's last samples.
        for (auto& h : s.history)
            h[0] = h[1] = 0;
    }
    const bool stereo = s.channels == 2;
    const std::uint32_t chunk = stereo ? 2 * s.interleave : mono_chunk;
    // Stereo data is split at a whole block of each channel, also in a short last chunk.
    const std::uint32_t granule = stereo ? 2 * block_bytes : block_bytes;
    // For stereo with 100 bytes left this gives 100 / 32 * 32 = 96, so 48 bytes or three blocks
    // for each channel.
    const std::uint32_t n = std::min(s.segment_size - s.segment_read, chunk) / granule * granule;
    // Less than a granule is left: counting it as read lets the next call move on to the queue
    // instead of meeting the same remainder again.
    if (n == 0) {
        s.segment_read = s.segment_size;
        return;
    }
    const std::uint64_t generation = s.generation;
    const StreamRead read = s.read;
    const std::uint64_t offset = s.base + s.segment_read;
    scratch.resize(n);
    lock.unlock();
    const bool ok = read && read(offset, scratch.data(), n);
    lock.lock();
    // A start or stop raised the generation during the read, so these bytes belong to a sound no
    // longer wanted and are dropped.
    if (s.generation != generation || !s.active)
        return;
    s.segment_read += n;
    if (!ok) {
        s.ended = true;
        return;
    }
    const std::uint32_t per_channel = stereo ? n / 2 : n;
    // The mixer may have moved the position during the read, so played frames are dropped only
    // now, under the mutex; the position indexes the buffers and must go back to 0 with them.
    if (s.position > 0) {
        for (int c = 0; c < s.channels; ++c)
            s.decoded[c].erase(s.decoded[c].begin(),
                               s.decoded[c].begin() + static_cast<std::ptrdiff_t>(s.position));
        s.position = 0;
    }
    for (int c = 0; c < s.channels; ++c)
        if (!decode_channel(s, c, scratch.data() + c * per_channel, per_channel)) {
            // An end block finishes the segments queued so far as well: the next refill sets ended
            // unless another segment is queued first.
            s.segment_read = s.segment_size;
            s.queue.clear();
        }
    if (stereo) {
        // One channel may have met its end block earlier, and the mixer indexes both with one
        // position, so the longer is cut.
        const std::size_t frames = std::min(s.decoded[0].size(), s.decoded[1].size());
        s.decoded[0].resize(frames);
        s.decoded[1].resize(frames);
    }
}

void run_refills() {
    Unit& u = unit();
    std::vector<std::uint8_t> scratch;
    std::unique_lock<std::mutex> lock(u.mutex);
    while (!u.stop.load()) {
        bool refilled = false;
        // Stop is tested again for each stream because refill_stream releases the mutex while
        // reading.
        for (Stream& s : u.streams)
            if (s.active && !s.ended && s.buffered() < refill_below && !u.stop.load()) {
                refill_stream(s, lock, scratch);
                refilled = true;
            }
        if (!refilled)
            u.refill_wake.wait_for(lock, refill_wait);
    }
}

void mix_stream(Stream& s, float* mix, bool add) {
    if (!s.ended && s.buffered() < wake_below)
        unit().refill_wake.notify_one();
    const bool stereo = s.channels == 2;
    const std::size_t end = s.decoded[0].size();
    for (int f = 0; f < block_frames; ++f) {
        // The phase stands still on an empty buffer, so late data resumes at normal pace instead
        // of skipping ahead to catch up.
        if (s.position != end)
            s.phase += s.pitch;
        // At pitch 6144 and one sample per 4096, the first frame takes one sample and keeps 2048,
        // the second takes two and keeps 0.
        while (s.phase >= phase_one && s.position != end) {
            s.phase -= phase_one;
            for (int c = 0; c < s.channels; ++c) {
                s.prev[c] = s.cur[c];
                s.cur[c] = s.decoded[c][s.position];
            }
            ++s.position;
            ++s.frames_consumed;
        }
        // A stream that runs dry holds its last sample.
        s.phase = std::min(s.phase, phase_one);
        // Running dry alone is not the end: only a stream with no more data to read goes inactive
        // here.
        if (s.position == end && s.ended) {
            s.active = false;
            return;
        }
        if (!add)
            continue;
        const float left = interpolate(s.prev[0], s.cur[0], s.phase);
        const float right = stereo ? interpolate(s.prev[1], s.cur[1], s.phase) : left;
        s.volume_left = toward(s.volume_left, s.target_left);
        s.volume_right = toward(s.volume_right, s.target_right);
        mix[2 * f] += s.volume_left * left;
        mix[2 * f + 1] += s.volume_right * right;
    }
}

void stream_start(int stream, StreamRead read, std::uint64_t base, std::uint32_t size, int channels,
                  std::uint32_t interleave, std::uint16_t pitch, std::uint32_t volume_left,
                  std::uint32_t volume_right) {
    Unit& u = unit();
    {
        const std::lock_guard<std::mutex> hold(u.mutex);
        Stream* s = stream_at(stream);
        if (!s || !is_ready())
            return;
        s->segment_size = size;
        s->active = true;
        s->ended = false;
        s->read = read;
        s->base = base;
        s->channels = channels == 1 ? 1 : 2;
        s->segment_read = 0;
        s->paused = false;
        s->phase = 0;
        // Whole blocks only: 5000 becomes 4992, while 0 is raised to 2048.
        s->interleave = std::clamp<std::uint32_t>(interleave / block_bytes * block_bytes, 2048, 262144);
        s->pitch = clamp_pitch(pitch);
        // Current and target volumes start equal, so a new sound begins without a ramp.
        s->volume_left = s->target_left = volume_of(volume_left);
        s->volume_right = s->target_right = volume_of(volume_right);
        s->queue.clear();
        for (int c = 0; c < 2; ++c) {
            s->history[c][0] = s->history[c][1] = 0;
            s->prev[c] = s->cur[c] = 0;
            s->decoded[c].clear();
        }
        // Makes a refill that is still reading for the previous sound discard its bytes.
        ++s->generation;
        s->position = 0;
        s->frames_consumed = 0;
    }
    u.refill_wake.notify_one();
}

void stream_stop(int stream) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    if (Stream* s = stream_at(stream)) {
        s->active = false;
        s->queue.clear();
        ++s->generation;
    }
}

void stream_queue_segment(int stream, std::uint64_t base, std::uint32_t size) {
    Unit& u = unit();
    {
        const std::lock_guard<std::mutex> hold(u.mutex);
        Stream* s = stream_at(stream);
        if (!s || !s->active)
            return;
        s->queue.push_back({base, size});
        // The stream may already be marked ended while its last frames play; clearing this lets
        // the refill thread take the new segment.
        s->ended = false;
    }
    u.refill_wake.notify_one();
}

void stream_set_pitch(int stream, std::uint16_t pitch) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    if (Stream* s = stream_at(stream)) {
        s->paused = pitch == 0;
        if (pitch != 0)
            s->pitch = clamp_pitch(pitch);
    }
}

void stream_set_volume(int stream, int left, int right) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    if (Stream* s = stream_at(stream)) {
        if (left >= 0)
            s->target_left = volume_of(static_cast<std::uint32_t>(left));
        if (right >= 0)
            s->target_right = volume_of(static_cast<std::uint32_t>(right));
    }
}

bool stream_active(int stream) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    const Stream* s = stream_at(stream);
    return s && s->active;
}

std::uint64_t stream_position(int stream) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    const Stream* s = stream_at(stream);
    return s ? s->frames_consumed : 0;
}

} // namespace audio
