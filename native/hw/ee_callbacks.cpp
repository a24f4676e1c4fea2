#include "native/hw/ee_callbacks.h"

#include "native/core/dispatch.h"
#include "native/core/guest_context.h"
#include "native/core/guest_memory.h"
#include "native/core/interrupts.h"
#include "native/core/log.h"
#include "native/core/refresh_tick.h"

#include <fmt/format.h>

namespace qor {

std::map<std::uint32_t, std::uint32_t> hw_registers;
std::uint32_t intc_stat = 0;
std::uint32_t intc_mask = 0;
std::uint32_t dmac_stat = 0;
std::deque<DmaCompletion> dma_completions;
std::uint32_t vif1_mark = 0;
bool stored_registers_full = false;

std::uint32_t stored_register(std::uint32_t address) {
    auto it = hw_registers.find(address);
    return it == hw_registers.end() ? 0 : it->second;
}

namespace {

constexpr std::uint32_t boot_rom_start = 0x1FC00000;
constexpr std::int64_t ee_clock_hz = 294912000;
constexpr std::uint32_t prid_value = 0x2E20;
constexpr std::uint32_t status_register = 12;
constexpr std::uint32_t count_register = 9;
constexpr std::uint32_t prid_register = 15;

GuestContext& context_of(GuestContextPtr p) {
    return *static_cast<GuestContext*>(p);
}

// The host clock as the EE's cycle counter would read it.
std::uint32_t ee_count() {
    const std::int64_t t = clock_now();
    const std::int64_t f = clock_frequency;
    return static_cast<std::uint32_t>((t / f) * ee_clock_hz + ((t % f) * ee_clock_hz) / f);
}

std::uint32_t read_cop0(const GuestContext& c, std::uint32_t rd) {
    switch (rd) {
    case status_register:
        return cop0_status;
    case prid_register:
        return prid_value;
    case count_register:
        return ee_count();
    default:
        return c.cop0[rd];
    }
}

} // namespace

// No hardware register is modelled yet: every one keeps the value last stored at it.
std::uint64_t hw_read(GuestContextPtr, std::uint32_t address, std::uint32_t size) noexcept {
    const std::uint32_t masked = address & guest_address_mask;
    if (masked >= boot_rom_start)
        return 0;
    log_once(fmt::format("r{:08X}", masked),
             "hw: read of %08X (size %u) - not implemented, the stored value returned", address, size);
    return stored_register(masked);
}

void hw_write(GuestContextPtr, std::uint32_t address, std::uint64_t value, std::uint32_t size) noexcept {
    const std::uint32_t masked = address & guest_address_mask;
    log_once(fmt::format("w{:08X}", masked), "hw: write of %08X = %08X (size %u) - not implemented, stored",
             address, static_cast<std::uint32_t>(value), size);
    // The guest picks the addresses: the map stays bounded, and one line says when it is full.
    auto it = hw_registers.find(masked);
    if (it != hw_registers.end()) {
        it->second = static_cast<std::uint32_t>(value);
    } else if (hw_registers.size() < stored_register_limit) {
        hw_registers.emplace(masked, static_cast<std::uint32_t>(value));
    } else if (!stored_registers_full) {
        stored_registers_full = true;
        log_line("hw: more than %zu different hardware addresses written; writes to further ones are dropped",
                 stored_register_limit);
    }
}

void cop0_op(GuestContextPtr context, std::uint32_t word) noexcept {
    if ((word & 0xFC000000) != 0x40000000) {
        // The start address of a function entered with entry tracing on.
        auto [it, first] = traced_functions.counts.try_emplace(word, 0);
        ++it->second;
        if (first)
            traced_functions.order.push_back(word);
        return;
    }
    if (word == 0x42000038) { // ei
        cop0_status |= status_interrupts_enabled;
        return;
    }
    if (word == 0x42000039) { // di
        cop0_status &= ~status_interrupts_enabled;
        return;
    }
    GuestContext& c = context_of(context);
    const std::uint32_t rs = (word >> 21) & 31;
    const std::uint32_t rt = (word >> 16) & 31;
    const std::uint32_t rd = (word >> 11) & 31;
    if (rs == 4) { // mtc0
        const auto value = static_cast<std::uint32_t>(c.gpr[rt].lo);
        if (rd == status_register)
            cop0_status = value;
        else
            c.cop0[rd] = value;
    } else if (rs == 0) { // mfc0
        if (rt != 0)
            c.gpr[rt].lo = static_cast<std::uint64_t>(
                static_cast<std::int64_t>(static_cast<std::int32_t>(read_cop0(c, rd))));
    } else { // eret, the TLB operations and the rest change nothing here
        log_once(fmt::format("cop0{:08X}", word), "cop0: instruction %08X is not emulated; ignored", word);
    }
}

} // namespace qor
