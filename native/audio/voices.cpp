// The 48 voices: sample data played out of sound RAM, decoded one ADPCM block at a time.
#include "native/audio/unit.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

// Clears the low four bits and everything from 2 MiB up, so an address starts on 16 bytes:
// 0x201238 becomes 0x001230.
constexpr std::uint32_t block_address_mask = 0x1FFFF0;
constexpr float attack_step = 1.0f / 64;    // 64 frames to full level
constexpr float release_step = 1.0f / 1440; // 30 ms to silence
// Applied once a frame: a tail of 0.5 needs about 356 frames to drop below tail_floor.
constexpr float tail_decay = 0.97f;
constexpr float tail_floor = 0.00001f;

// An out-of-range number gives null, which the callers treat as a request to ignore.
Voice* voice_at(int voice) {
    return voice >= 0 && voice < voice_count ? &unit().voices[voice] : nullptr;
}

// Decodes the block at next into the voice's samples; false when the voice's last block is used up.
bool next_block(Voice& v, const std::uint8_t* ram) {
    // The end flag sets ended only after its block is decoded, so the last block still plays and
    // the following call returns false.
    if (v.ended)
        return false;
    v.current = v.next & block_address_mask;
    const std::uint8_t flags = decode_adpcm_block(ram + v.current, v.history, v.samples);
    // Done before the end flag is looked at, so a block carrying both loop start and repeat loops
    // onto itself.
    if (flags & flag_loop_start)
        v.loop = v.current;
    if (!(flags & flag_end))
        v.next = v.current + block_bytes;
    else if (flags & flag_repeat)
        v.next = v.loop;
    else
        v.ended = true;
    return true;
}

void add_tail(Voice& v, float* mix) {
    if (v.tail_left == 0 && v.tail_right == 0)
        return;
    for (int f = 0; f < block_frames; ++f) {
        mix[2 * f] += v.tail_left;
        mix[2 * f + 1] += v.tail_right;
        v.tail_left *= tail_decay;
        v.tail_right *= tail_decay;
    }
    // The early return above tests for exact zero, which multiplying by 0.97 need not ever reach.
    // The absolute values keep opposite signs from cancelling out.
    if (std::fabs(v.tail_left) + std::fabs(v.tail_right) < tail_floor)
        v.tail_left = v.tail_right = 0;
}

} // namespace

// Levels above 0x3FFF count as full: 0x2000 gives about 0.5, while 0x3FFF and 0x7000 both give 1.
float volume_of(std::uint32_t value) {
    return static_cast<float>(std::min<std::uint32_t>(value & 0x7FFF, 0x3FFF)) / 16383.0f;
}

// The voice's state is kept in locals through the block: the mix's stores could otherwise alias it.
void mix_voice(Voice& v, float* mix) {
    // Comes before the active check because a tail can outlast the voice that left it.
    add_tail(v, mix);
    if (!v.active) {
        v.last_left = v.last_right = 0;
        return;
    }
    const std::uint8_t* ram = unit().sound_ram.data();
    const std::uint32_t pitch = v.pitch;
    const float volume_left = v.volume_left, volume_right = v.volume_right;
    const bool released = v.key_off;
    std::uint32_t phase = v.phase;
    std::int32_t prev = v.prev, cur = v.cur, index = v.index;
    float envelope = v.envelope, last_left = v.last_left, last_right = v.last_right;
    bool active = true;
    std::uint64_t sounded = 0;
    for (int f = 0; f < block_frames && active; ++f) {
        phase += pitch;
        // One phase_one is one source sample: a pitch of half that fetches a sample every second
        // frame, a pitch of twice that fetches two a frame.
        while (phase >= phase_one) {
            phase -= phase_one;
            prev = cur;
            // Decoding waits until a sample is needed. prev already holds the old block's last
            // sample, so interpolation runs smoothly across the boundary.
            if (index == block_samples) {
                if (!next_block(v, ram)) {
                    active = false;
                    cur = 0;
                    // Leaves only the inner loop; the check after it ends the frame loop before
                    // this frame is mixed.
                    break;
                }
                index = 0;
            }
            cur = v.samples[index++];
        }
        if (!active)
            break;
        const float s = interpolate(prev, cur, phase);
        // Release wins over attack and starts from the level reached: a voice let go at 0.25 is
        // silent after about 360 frames.
        if (released) {
            envelope -= release_step;
            if (envelope <= 0) {
                active = false;
                break;
            }
        } else if (envelope < 1) {
            envelope = std::min(envelope + attack_step, 1.0f);
        }
        // Remembered so that voice_key_on can pass the level to the tail if it cuts the voice off.
        last_left = envelope * s * volume_left;
        last_right = envelope * s * volume_right;
        mix[2 * f] += last_left;
        mix[2 * f + 1] += last_right;
        ++sounded;
    }
    unit().counts.voice_frames += sounded;
    v.active = active;
    v.phase = phase;
    v.prev = prev;
    v.cur = cur;
    v.index = index;
    v.envelope = envelope;
    v.last_left = active ? last_left : 0;
    v.last_right = active ? last_right : 0;
}

void voice_setup(int voice, std::uint32_t start, std::uint16_t pitch, std::uint32_t volume_left,
                 std::uint32_t volume_right) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    if (Voice* v = voice_at(voice)) {
        // A sounding voice keeps its place, as start is read at key-on; the new pitch and volumes
        // apply from the next block mixed.
        v->start = start & block_address_mask;
        v->pitch = std::min<std::uint32_t>(pitch, max_pitch);
        v->volume_left = volume_of(volume_left);
        v->volume_right = volume_of(volume_right);
    }
}

void voice_key_on(int voice) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    Voice* v = voice_at(voice);
    if (!v || !is_ready())
        return;
    // Restarting a sounding voice would jump straight to zero and click, so its last output fades
    // out as a tail. Adding keeps a tail that is still fading from an earlier restart.
    if (v->active) {
        v->tail_left += v->last_left;
        v->tail_right += v->last_right;
    }
    ++unit().counts.key_ons;
    v->active = true;
    v->key_off = false;
    v->ended = false;
    // With loop at the start, a repeat flag in data that never marked a loop start plays from the
    // beginning.
    v->next = v->current = v->loop = v->start;
    v->phase = 0;
    v->history[0] = v->history[1] = 0;
    // Marks the block as used up, so the first sample needed decodes the block at start.
    v->index = block_samples;
    v->prev = v->cur = 0;
    v->envelope = 0;
    v->last_left = v->last_right = 0;
}

void voice_key_off(int voice) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    // The voice stays active until mix_voice has brought its envelope down to zero.
    if (Voice* v = voice_at(voice))
        v->key_off = true;
}

void voice_set_pitch(int voice, std::uint16_t pitch) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    if (Voice* v = voice_at(voice))
        v->pitch = std::min<std::uint32_t>(pitch, max_pitch);
}

void voice_set_volume(int voice, std::uint32_t left, std::uint32_t right) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    if (Voice* v = voice_at(voice)) {
        v->volume_left = volume_of(left);
        v->volume_right = volume_of(right);
    }
}

bool voice_state(int voice, std::int32_t* current, std::int32_t* start) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    const Voice* v = voice_at(voice);
    if (!v)
        return false;
    // Either pointer may be null. The address is that of the block decoded last, not of the exact
    // sample sounding.
    if (current)
        *current = static_cast<std::int32_t>(v->current);
    if (start)
        *start = static_cast<std::int32_t>(v->start);
    return v->active;
}

} // namespace audio
