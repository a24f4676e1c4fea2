// The kernel's interrupt calls: handlers for INTC causes and DMA channels, and their mask bits.
#include "native/base/log.h"
#include "native/hw/dmac.h"
#include "native/hw/intc.h"
#include "native/kernel/kernel.h"
#include "native/kernel/kernel_call.h"

#include <algorithm>

namespace qor {

std::vector<HandlerEntry> intc_handlers;
std::vector<HandlerEntry> dmac_handlers;
std::int32_t next_handler_id = 1;

namespace {

constexpr std::uint32_t dmac_mask_shift = 16;

// A new handler always goes to the end of its list; the console's position argument (a2) is ignored.
void add_handler(GuestContext& c, std::vector<HandlerEntry>& list, const char* kind) {
    // Both lists draw from one counter that removal does not turn back, so an id names one handler
    // across the two lists until reset_kernel.
    const std::int32_t id = next_handler_id;
    list.push_back({id, arg(c, reg_a0), arg(c, reg_a1), arg(c, reg_a3)});
    log_line("kernel: %s handler %08X for cause %u", kind, arg(c, reg_a1), arg(c, reg_a0));
    ++next_handler_id;
    set_result(c, id);
}

void remove_handler(GuestContext& c, std::vector<HandlerEntry>& list) {
    const std::int32_t id = signed_arg(c, reg_a1);
    // Only the list passed in is searched, and only by the id in a1. An unknown id removes nothing
    // and still answers 0.
    std::erase_if(list, [id](const HandlerEntry& e) { return e.id == id; });
    set_result(c, 0);
}

std::uint32_t cause_bit(const GuestContext& c) {
    // Keeping the low five bits holds the shift below 32, beyond which it would be undefined:
    // cause 34 gives bit 2.
    return 1u << (arg(c, reg_a0) & 31);
}

void enable_intc(GuestContext& c) {
    // The answer is 1 whether or not the bit was already set, so the caller does not learn the
    // earlier state.
    intc_mask |= cause_bit(c);
    set_result(c, 1);
}

void disable_intc(GuestContext& c) {
    intc_mask &= ~cause_bit(c);
    set_result(c, 1);
}

void enable_dmac(GuestContext& c) {
    // The channels' mask bits sit in the upper half of the word, so channel 2 sets bit 18. The
    // lower half is left as it was.
    dmac_stat |= cause_bit(c) << dmac_mask_shift;
    set_result(c, 1);
}

void disable_dmac(GuestContext& c) {
    dmac_stat &= ~(cause_bit(c) << dmac_mask_shift);
    set_result(c, 1);
}

// The i-forms have positive numbers of their own here and share the plain forms' functions.
constexpr KernelCall calls[] = {
    {16, "AddIntcHandler", [](GuestContext& c) { add_handler(c, intc_handlers, "interrupt"); }},
    {17, "RemoveIntcHandler", [](GuestContext& c) { remove_handler(c, intc_handlers); }},
    {18, "AddDmacHandler", [](GuestContext& c) { add_handler(c, dmac_handlers, "DMA"); }},
    {19, "RemoveDmacHandler", [](GuestContext& c) { remove_handler(c, dmac_handlers); }},
    {20, "_EnableIntc", enable_intc},
    {21, "_DisableIntc", disable_intc},
    {22, "_EnableDmac", enable_dmac},
    {23, "_DisableDmac", disable_dmac},
    {26, "iEnableIntc", enable_intc},
    {27, "iDisableIntc", disable_intc},
    {28, "iEnableDmac", enable_dmac},
    {29, "iDisableDmac", disable_dmac},
};

} // namespace

std::span<const KernelCall> handler_calls() {
    return calls;
}

} // namespace qor
