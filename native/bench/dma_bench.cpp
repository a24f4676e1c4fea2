// The DMA controller's rate into its consumer and the cost of one access through the register map.
// Transfers start as the game starts them, with a store to CHCR through hw_write.
#include "native/base/guest_memory.h"
#include "native/hw/ee_callbacks.h"
#include "native/tests/runtime_state.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace qor;

constexpr std::uint32_t gif_chcr = 0x1000A000;
constexpr std::uint32_t start_normal = 0x101;
constexpr std::uint32_t start_chain = 0x105;
constexpr std::uint32_t chain_at = 0x00100000;
constexpr std::uint32_t chain_tags = 1000;
constexpr std::uint32_t tag_quadwords = 64; // 1 KiB of data a tag

void prepare() {
    if (!guest_ram)
        allocate_guest_memory();
    qor::testing::reset_devices();
}

// 1000 cnt tags of 1 KiB each and an end tag, into VIF1 (channel 1, to the device).
void chain_of_cnt_tags(benchmark::State& state) {
    prepare();
    std::uint32_t at = chain_at;
    for (std::uint32_t i = 0; i <= chain_tags; ++i) {
        const std::uint64_t tag =
            i == chain_tags ? std::uint64_t{7} << 28 : (std::uint64_t{1} << 28 | tag_quadwords);
        std::memcpy(guest_ram + at, &tag, sizeof tag);
        at += 16 + 16 * tag_quadwords;
    }
    hw_registers[0x10009030] = chain_at;
    for (auto _ : state) {
        hw_write(nullptr, 0x10009000, start_chain, 4);
        dma_completions.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * chain_tags * tag_quadwords * 16);
}
BENCHMARK(chain_of_cnt_tags);

// The longest normal transfer (65535 quadwords, a little under 1 MiB) into the GIF.
void normal_transfer(benchmark::State& state) {
    prepare();
    hw_registers[gif_chcr + 0x10] = chain_at;
    hw_registers[gif_chcr + 0x20] = 0xFFFF;
    for (auto _ : state) {
        hw_write(nullptr, gif_chcr, start_normal, 4);
        dma_completions.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0xFFFF * 16);
}
BENCHMARK(normal_transfer);

// The same bytes as one plain copy, the floor under both transfers.
void plain_copy(benchmark::State& state) {
    prepare();
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        buffer.clear();
        buffer.insert(buffer.end(), guest_ram + chain_at, guest_ram + chain_at + 0xFFFF * 16);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0xFFFF * 16);
}
BENCHMARK(plain_copy);

// One read or write through the map, at rows early and late in its order.
void register_read(benchmark::State& state, std::uint32_t address) {
    prepare();
    for (auto _ : state)
        benchmark::DoNotOptimize(hw_read(nullptr, address, 4));
}
BENCHMARK_CAPTURE(register_read, d_stat, 0x1000E010);
BENCHMARK_CAPTURE(register_read, timer_count, 0x10000000);
BENCHMARK_CAPTURE(register_read, gif_madr, 0x1000A010);

void register_write(benchmark::State& state, std::uint32_t address) {
    prepare();
    std::uint32_t value = 0;
    for (auto _ : state)
        hw_write(nullptr, address, ++value & 0xFF, 4);
}
BENCHMARK_CAPTURE(register_write, intc_mask, 0x1000F010);
BENCHMARK_CAPTURE(register_write, gif_madr, 0x1000A010);
BENCHMARK_CAPTURE(register_write, last_row, 0x1000F260);

} // namespace
