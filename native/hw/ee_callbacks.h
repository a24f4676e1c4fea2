// The runtime's answers to translated EE code: hardware loads and stores, and COP0 instructions.
#pragma once

#include "common/abi/callbacks.h"

#include <cstdint>
#include <deque>
#include <map>

namespace qor {

// The last value stored at every hardware address, by masked address; at most stored_register_limit
// addresses, after which writes to new ones are dropped (stored_registers_full is then set).
inline constexpr std::size_t stored_register_limit = 4096;
extern std::map<std::uint32_t, std::uint32_t> hw_registers;
extern bool stored_registers_full;
// The value last stored at the masked address, 0 when none was.
std::uint32_t stored_register(std::uint32_t address);
// INTC_STAT: the interrupt causes raised.
extern std::uint32_t intc_stat;
// INTC_MASK: the interrupt causes whose handlers may run.
extern std::uint32_t intc_mask;
// D_STAT: channel status in the low half, the channel mask in the high half (bit 16 + channel).
extern std::uint32_t dmac_stat;
// A DMA transfer that has finished, waiting for the game's completion handlers.
struct DmaCompletion {
    std::int32_t channel;
    std::int32_t reserved; // 0
};
// One entry per started transfer, oldest first; the refresh tick drains it.
extern std::deque<DmaCompletion> dma_completions;
// The MARK value of VIF1's last MARK code.
extern std::uint32_t vif1_mark;

std::uint64_t hw_read(GuestContextPtr context, std::uint32_t address, std::uint32_t size) noexcept;
void hw_write(GuestContextPtr context, std::uint32_t address, std::uint64_t value,
              std::uint32_t size) noexcept;
void cop0_op(GuestContextPtr context, std::uint32_t word) noexcept;

} // namespace qor
