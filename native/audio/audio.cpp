// The unit's life: starting and stopping the output and the two threads, the render thread, sound RAM.
#include "native/audio/audio.h"

#include "native/audio/dump.h"
#include "native/audio/switches.h"
#include "native/audio/unit.h"
#include "native/base/debug_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace audio {

namespace {

constexpr int ring_buffers = 10;
constexpr std::size_t max_queued = 8; // 2048 frames, about 43 ms ahead; fewer than the ring holds
constexpr auto render_wait = std::chrono::milliseconds(20);

char error_buffer[128] = "";

// The render thread's buffers; the output reads them until it reports them used up, which may be after
// the thread has ended, so they live as long as the unit.
std::array<std::array<std::int16_t, block_floats>, ring_buffers> ring;

void to_pcm(const float* mix, std::int16_t* out) {
    for (int i = 0; i < block_floats; ++i)
        out[i] = static_cast<std::int16_t>(std::clamp(mix[i], -1.0f, 1.0f) * 32767.0f);
}

void render() {
    Unit& u = unit();
    float mix[block_floats];
    float gain = 1.0f;
    MixDump dump(switches().dump_audio ? qor::open_debug_file("audio.raw", "wb") : nullptr);
    std::size_t next = 0;
    while (!u.stop.load()) {
        u.render_event.wait_for(render_wait);
        std::size_t queued = u.output.queued();
        while (queued < max_queued && !u.stop.load()) {
            {
                const std::lock_guard<std::mutex> hold(u.mutex);
                mix_block(mix);
            }
            apply_limiter(mix, gain);
            std::int16_t* buffer = ring[next].data();
            to_pcm(mix, buffer);
            dump.append(buffer, block_frames);
            u.output.submit(buffer, block_frames);
            queued = u.output.queued();
            next = (next + 1) % ring_buffers;
        }
    }
}

// Stops and joins the threads: the stop flag is set under the mutex so the refill thread cannot miss
// it between its test and its wait, and released before the joins, since both threads take it.
void stop_threads(Unit& u) {
    {
        const std::lock_guard<std::mutex> hold(u.mutex);
        u.stop.exchange(true);
    }
    u.refill_wake.notify_all();
    u.render_event.set();
    if (u.render_thread.joinable())
        u.render_thread.join();
    if (u.refill_thread.joinable())
        u.refill_thread.join();
}

} // namespace

void RenderEvent::set() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        set_ = true;
    }
    wake_.notify_one();
}

void RenderEvent::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait_for(hold, limit, [this] { return set_; });
    set_ = false;
}

Unit::~Unit() {
    stop_threads(*this);
}

Unit& unit() {
    static Unit u;
    return u;
}

bool init() {
    Unit& u = unit();
    if (u.ready.load())
        return true;
    std::string error;
    if (!u.output.open([&u] { u.render_event.set(); }, &error)) {
        std::snprintf(error_buffer, sizeof error_buffer, "audio device unavailable: %s", error.c_str());
        return false;
    }
    u.output.set_gain(switches().silent ? 0.0f : 1.0f);
    u.ready.store(true);
    u.stop.store(false);
    u.render_thread = std::thread(render);
    u.refill_thread = std::thread(run_refills);
    return true;
}

const char* error_text() {
    return error_buffer;
}

void shutdown() {
    Unit& u = unit();
    stop_threads(u);
    u.output.close();
    u.ready.store(false);
}

bool is_ready() {
    return unit().ready.load();
}

void write_sound_ram(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    Unit& u = unit();
    const std::lock_guard<std::mutex> hold(u.mutex);
    const std::uint32_t at = address & (sound_ram_size - 1);
    const std::uint32_t n = std::min(length, sound_ram_size - at);
    if (n > 0)
        std::memcpy(u.sound_ram.data() + at, data, n);
    u.counts.bytes_uploaded += n;
    if (!switches().dump_sound_ram)
        return;
    if (std::FILE* f = qor::open_debug_file("spu.bin", "wb")) {
        std::fwrite(u.sound_ram.data(), 1, u.sound_ram.size(), f);
        std::fclose(f);
    }
}

void testing::reset_unit() {
    Unit& u = unit();
    const std::lock_guard<std::mutex> hold(u.mutex);
    u.voices.fill(Voice{});
    for (Stream& s : u.streams)
        s = Stream{};
    std::fill(u.sound_ram.begin(), u.sound_ram.end(), 0);
    u.counts = {};
}

Stats stats() {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    return unit().counts;
}

void testing::run_without_output(bool on) {
    unit().ready.store(on);
}

void testing::mix_blocks(float* out, int blocks) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    for (int b = 0; b < blocks; ++b)
        mix_block(out + b * block_floats);
}

void testing::refill(int stream) {
    if (stream < 0 || stream >= stream_count)
        return;
    Unit& u = unit();
    std::vector<std::uint8_t> scratch;
    std::unique_lock<std::mutex> lock(u.mutex);
    Stream& s = u.streams[stream];
    if (s.active && !s.ended)
        refill_stream(s, lock, scratch);
}

std::size_t testing::buffered_frames(int stream) {
    const std::lock_guard<std::mutex> hold(unit().mutex);
    return stream >= 0 && stream < stream_count ? unit().streams[stream].buffered() : 0;
}

} // namespace audio
