// VIF1 and GIF rates in bytes of input a second: UNPACK streams (the straight V4-32 copy and the
// general path's V3-16), PACKED GIF packets, and a VIF1 chain started through CHCR, all into a GS that
// takes every call and draws nothing.
#include "native/base/guest_memory.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/gif.h"
#include "native/hw/vif1.h"
#include "native/tests/recording_gs.h"
#include "native/tests/vif_streams.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace qor;
using namespace qor::testing;

constexpr std::uint32_t unpacks = 256; // of 256 vectors each

// UNPACKs of 256 vectors, back to back, alternating between the halves of data memory.
std::vector<std::uint8_t> unpack_stream(std::uint32_t vnvl) {
    ByteStream s;
    const std::size_t bytes = vif1_unpack_data_bytes(vif_unpack | vnvl, 0);
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::uint32_t k = 0; k < unpacks; ++k)
        s.code(vif_unpack | vnvl, 0, (k & 1) * 0x100).bytes(data);
    return s.data;
}

void unpack(benchmark::State& state, std::uint32_t vnvl) {
    qor::testing::reset_devices();
    NullGs gs;
    const std::vector<std::uint8_t> stream = unpack_stream(vnvl);
    for (auto _ : state) {
        vif1_process(stream);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK_CAPTURE(unpack, v4_32, 0xC);
BENCHMARK_CAPTURE(unpack, v3_16, 0x9);
BENCHMARK_CAPTURE(unpack, v4_8, 0xE);

// Triangle strips as a game sends them: a PACKED tag with RGBAQ, ST and XYZ2 for each of 64 vertices.
std::vector<std::uint8_t> packed_packets() {
    ByteStream s;
    for (std::uint32_t p = 0; p < 1024; ++p) {
        s.tag({.nloop = 64, .eop = true, .pre = true, .prim = 0x1C, .nreg = 3, .regs = 0x521});
        for (std::uint32_t v = 0; v < 64; ++v)
            s.words({v, 0x80, 0x40, 0x80})
                .words({0x3F800000, 0x3F000000, 0x3F800000, 0})
                .words({0x8000 + v * 16, 0x8000 + v * 8, 0x1000, 0});
    }
    return s.data;
}

void gif_packed(benchmark::State& state) {
    qor::testing::reset_devices();
    NullGs gs;
    const std::vector<std::uint8_t> packets = packed_packets();
    for (auto _ : state)
        gif_process(gif_path_dma, packets.data(), packets.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packets.size()));
}
BENCHMARK(gif_packed);

// The V4-32 stream as one VIF1 chain of cnt tags (1 KiB each) in guest RAM, started through CHCR.
void vif1_chain_v4_32(benchmark::State& state) {
    if (!guest_ram)
        allocate_guest_memory();
    qor::testing::reset_devices();
    NullGs gs;
    std::vector<std::uint8_t> stream = unpack_stream(0xC);
    stream.resize((stream.size() + 1023) / 1024 * 1024);
    constexpr std::uint32_t chain_at = 0x00100000;
    std::uint32_t at = chain_at;
    for (std::size_t i = 0; i < stream.size(); i += 1024) {
        const std::uint64_t cnt = 64 | std::uint64_t{1} << 28;
        std::memcpy(guest_ram + at, &cnt, 8);
        std::memcpy(guest_ram + at + 16, stream.data() + i, 1024);
        at += 16 + 1024;
    }
    const std::uint64_t end = std::uint64_t{7} << 28;
    std::memcpy(guest_ram + at, &end, 8);
    hw_registers[0x10009030] = chain_at;
    for (auto _ : state) {
        hw_write(nullptr, 0x10009000, 0x105, 4);
        dma_completions.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(vif1_chain_v4_32);

} // namespace
