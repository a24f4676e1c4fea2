// The EE's DMA controller: the game's display lists reach VIF1 and the GIF through it. A start runs the
// whole transfer inside the store that set STR: the quadwords the channel would fetch (normal or
// source-chain mode) are gathered into one buffer and handed to the channel's consumer; channel 1 in
// the other direction takes the GS's read-back into EE memory. The finished transfer raises the
// channel's D_STAT bit and one completion for the game's handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace qor {

// D_STAT: channel status in the low half (bit = channel finished), the channel mask in the high half
// (bit 16 + channel).
extern std::uint32_t dmac_stat;

// A DMA transfer that has finished, waiting for the game's completion handlers.
struct DmaCompletion {
    std::int32_t channel;
    std::int32_t reserved; // 0
};
// One entry per started transfer, oldest first; the refresh tick drains it.
extern std::deque<DmaCompletion> dma_completions;

inline constexpr std::uint32_t dma_channel_count = 10;
// The CHCR address of each channel; MADR, QWC and TADR follow at +0x10, +0x20 and +0x30.
inline constexpr std::uint32_t dma_chcr_addresses[dma_channel_count] = {
    0x10008000, 0x10009000, 0x1000A000, 0x1000B000, 0x1000B400,
    0x1000C000, 0x1000C400, 0x1000C800, 0x1000D000, 0x1000D400,
};
inline constexpr std::uint32_t dma_channel_vif1 = 1;
inline constexpr std::uint32_t dma_channel_gif = 2;

// What one transfer gathers at the most; a chain that would take more ends before the tag that would.
inline constexpr std::size_t dma_transfer_limit = 64u << 20;
// Tags one chain reads at the most.
inline constexpr std::uint32_t dma_chain_tag_limit = 100000;

// Appends count quadwords from a DMA address (bit 31: the scratchpad, else EE RAM). A run that would
// cross the end of its memory wraps inside the scratchpad, or takes RAM offset 0 for each quadword
// that does not fit.
void dma_gather(std::vector<std::uint8_t>& buffer, std::uint32_t address, std::uint32_t count);

// Runs the transfer that the CHCR value started on the channel, to the end.
void dma_transfer(std::uint32_t channel, std::uint32_t chcr_address, std::uint32_t value);

// D_STAT and the channel registers as the register map serves them. A channel register store that
// sets STR at a CHCR address runs the channel's transfer first; a channel always reads as idle.
std::uint64_t dmac_stat_read(std::uint32_t address);
void dmac_stat_write(std::uint32_t address, std::uint64_t value);
std::uint64_t dma_channel_read(std::uint32_t address);
void dma_channel_write(std::uint32_t address, std::uint64_t value);

namespace testing {
void reset_dmac();
// Sees every buffer a transfer hands to its consumer (null: none is seen).
using DmaWatch = void (*)(std::uint32_t channel, std::span<const std::uint8_t> data);
void watch_dma(DmaWatch watch);
} // namespace testing

} // namespace qor
