// The sound unit's cost: one 256-frame block (5.33 ms of sound) of 48 voices at mixed pitches and two
// stereo streams, mixed and limited (one iteration: its time over 5,333 us is the share of one core, and
// 267 us is 5 %); and the refill's ADPCM decoding rate.
#include "native/audio/tests/adpcm_encoder.h"
#include "native/audio/unit.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace audio;

constexpr std::uint32_t full = 0x3FFF;

// A second of ADPCM, read again and again from any offset.
std::vector<std::uint8_t> source;

bool read_source(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
        const std::uint64_t at = (offset + done) % source.size();
        const std::uint64_t n = std::min(length - done, source.size() - at);
        std::memcpy(destination + done, source.data() + at, n);
        done += n;
    }
    return true;
}

void prepare_source() {
    if (source.empty())
        source = testing::encode_adpcm(testing::sine(1000, 12000, 48000 + 16 * block_samples));
}

void mix_48_voices_and_two_stereo_streams(benchmark::State& state) {
    prepare_source();
    testing::reset_unit();
    testing::run_without_output(true);
    std::vector<std::uint8_t> looping = source;
    testing::set_flags(looping, 0, flag_loop_start);
    testing::set_flags(looping, looping.size() / block_bytes - 1, flag_end | flag_repeat);
    write_sound_ram(0, looping.data(), static_cast<std::uint32_t>(looping.size()));
    for (int v = 0; v < voice_count; ++v) {
        // Pitches from a quarter of the rate to nearly four times it, volumes across the range.
        voice_setup(v, 0, static_cast<std::uint16_t>(1024 + v * 320), 0x1000 + v * 200, full - v * 150);
        voice_key_on(v);
    }
    for (int s : {0, 1}) {
        stream_start(s, read_source, 0, 0xFFFFFFF0, 2, 0x8000, s == 0 ? 4096 : 3000, full, full / 2);
        testing::refill(s);
    }
    std::vector<float> mix(block_floats);
    float gain = 1.0f;
    for (auto _ : state) {
        testing::mix_blocks(mix.data(), 1);
        apply_limiter(mix.data(), gain);
        benchmark::DoNotOptimize(mix.data());
        for (int s : {0, 1})
            if (testing::buffered_frames(s) < 24000) {
                state.PauseTiming(); // the refill thread's work, measured below
                testing::refill(s);
                state.ResumeTiming();
            }
    }
    testing::run_without_output(false);
}
BENCHMARK(mix_48_voices_and_two_stereo_streams)->Unit(benchmark::kMicrosecond);

void refill_stereo_64_kib(benchmark::State& state) {
    prepare_source();
    testing::reset_unit();
    testing::run_without_output(true);
    stream_start(0, read_source, 0, 0xFFFFFFF0, 2, 0x8000, 4096, full, full);
    Unit& u = unit();
    Stream& s = u.streams[0];
    std::vector<std::uint8_t> scratch;
    std::unique_lock<std::mutex> lock(u.mutex);
    for (auto _ : state) {
        refill_stream(s, lock, scratch);
        s.position = s.decoded[0].size(); // played, so the next refill compacts it away
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * 0x8000);
    lock.unlock();
    testing::run_without_output(false);
}
BENCHMARK(refill_stereo_64_kib)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
