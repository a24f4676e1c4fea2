/*
 * Handles one word from the translated code's callback: it is either a COP0 instruction to carry
 * out or the address of a function just entered. Status lives in cop0_status, shared with the
 * interrupt code, while other written registers go to the context's own cop0 array.
 */
#include "native/core/cop0.h"

#include "common/r5900.h"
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
    // The cast keeps the low 32 bits, so the count wraps to 0 about every 14.6 seconds (2^32 /
    // 294912000).
    return static_cast<std::uint32_t>(ticks_in_units(clock_now(), clock_frequency, ee_clock_hz));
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
    const Insn insn = decode(word);
    GuestContext& c = context_of(context);
    switch (insn.op) {
    case op_ei:
        cop0_status |= status_interrupts_enabled;
        return;
    case op_di:
        cop0_status &= ~status_interrupts_enabled;
        return;
    case op_mtc0: {
        const auto value = static_cast<std::uint32_t>(c.gpr[insn.rt()].lo);
        if (insn.rd() == status_register)
            cop0_status = value;
        else
            c.cop0[insn.rd()] = value;
        return;
    }
    case op_mfc0:
        // Register 0 must stay zero, so a move to it is dropped. Other results are sign-extended
        // to 64 bits: 0x80000000 becomes 0xFFFFFFFF80000000.
        if (insn.rt() != 0)
            c.gpr[insn.rt()].lo = static_cast<std::uint64_t>(
                static_cast<std::int64_t>(static_cast<std::int32_t>(read_cop0(c, insn.rd()))));
        return;
    case op_bc0f:
    case op_bc0t:
    case op_bc0fl:
    case op_bc0tl:
    case op_tlbr:
    case op_tlbwi:
    case op_tlbwr:
    case op_tlbp:
    case op_eret: // change nothing here
        // The key contains the whole word, so the same operation with other register fields has a
        // key of its own.
        log_once(fmt::format("cop0{:08X}", word), "cop0: instruction %08X is not emulated; ignored", word);
        return;
    default: { // the start address of a function entered with entry tracing on
        // try_emplace adds a zero count only for a new address, so order receives each address
        // once however often it is entered.
        auto [it, first] = traced_functions.counts.try_emplace(word, 0);
        ++it->second;
        if (first)
            traced_functions.order.push_back(word);
    }
    }
}

} // namespace qor
