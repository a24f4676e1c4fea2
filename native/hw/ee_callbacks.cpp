#include "native/hw/ee_callbacks.h"

#include "native/base/guest_memory.h"
#include "native/base/log.h"

#include <fmt/format.h>

namespace qor {

std::map<std::uint32_t, std::uint32_t> hw_registers;
std::uint32_t intc_stat = 0;
std::uint32_t intc_mask = 0;
std::uint32_t dmac_stat = 0;
std::deque<DmaCompletion> dma_completions;
std::uint32_t vif1_mark = 0;

std::uint32_t stored_register(std::uint32_t address) {
    auto it = hw_registers.find(address);
    return it == hw_registers.end() ? 0 : it->second;
}

namespace {
constexpr std::uint32_t boot_rom_start = 0x1FC00000;
} // namespace

// No hardware register is modelled yet: every one keeps the value last stored at it.
std::uint64_t hw_read(GuestContextPtr, std::uint32_t address, std::uint32_t size) noexcept {
    const std::uint32_t masked = address & guest_address_mask;
    if (masked >= boot_rom_start)
        return 0;
    log_once(fmt::format("r{:08X}", masked), "hw: read of %08X (size %u) - not implemented, 0 returned",
             address, size);
    return stored_register(masked);
}

void hw_write(GuestContextPtr, std::uint32_t address, std::uint64_t value, std::uint32_t size) noexcept {
    const std::uint32_t masked = address & guest_address_mask;
    log_once(fmt::format("w{:08X}", masked), "hw: write of %08X = %08X (size %u) - not implemented, stored",
             address, static_cast<std::uint32_t>(value), size);
    hw_registers[masked] = static_cast<std::uint32_t>(value);
}

} // namespace qor
