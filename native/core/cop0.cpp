#include "native/core/cop0.h"

#include "native/base/clock.h"
#include "native/base/guest_context.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/core/interrupts.h"

#include <fmt/format.h>

namespace qor {

namespace {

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
