/*
 * Turns raised causes and finished DMA transfers into calls of the game's registered handlers.
 * Each matching entry goes through call_guest on handler_context, which also carries the shared
 * VU0 block into that context. The mask is tested before a list is run, and the two draining loops
 * end early once a stop is requested.
 */
#include "native/core/interrupts.h"

#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/hw/dmac.h"

#include <cstring>

namespace qor {

std::uint32_t cop0_status = cop0_status_at_start;
GuestContext handler_context{};

namespace {

constexpr std::uint32_t intc_cause_count = 16;
constexpr std::uint32_t dmac_mask_shift = 16;
constexpr std::int32_t dmac_channel_count = 16;
constexpr std::size_t main_thread_slot = 1;

// Handlers see the main thread's gp, as the game's own code does.
std::uint32_t main_thread_gp() {
    return guest_threads.size() > main_thread_slot ? guest_threads[main_thread_slot]->gp : 0;
}

void run_handler(const HandlerEntry& entry) {
    handler_context.gpr[reg_sp].lo = handler_stack_top;
    handler_context.gpr[reg_gp].lo = main_thread_gp();
    call_guest(handler_context, entry.handler, entry.cause, entry.argument);
}

bool channel_unmasked(std::int32_t channel) {
    // The enable bits sit in the upper half of dmac_stat: channel 2 tests bit 18. The range test
    // comes first to keep the shift within the word.
    return channel >= 0 && channel < dmac_channel_count &&
           (dmac_stat & (1u << (dmac_mask_shift + static_cast<std::uint32_t>(channel)))) != 0;
}

} // namespace

void raise_gs_interrupt() {
    intc_raise(cause_gs, IntcHandlers::wait);
}

void run_handlers(const std::vector<HandlerEntry>& list, std::uint32_t cause) {
    struct InHandler {
        InHandler() { in_handler = true; }
        ~InHandler() { in_handler = false; }
    } running;
    // The loop walks a copy because a handler that changes the registered list could otherwise
    // invalidate the iteration.
    const std::vector<HandlerEntry> pass = list;
    for (const HandlerEntry& entry : pass)
        if (entry.cause == cause)
            run_handler(entry);
}

void run_dma_completions() {
    while (!dma_completions.empty() && !stop_requested()) {
        const DmaCompletion done = dma_completions.front();
        // The entry is copied and removed before its handlers run, so completions they queue are
        // taken in this same loop.
        dma_completions.pop_front();
        if (channel_unmasked(done.channel))
            run_handlers(dmac_handlers, static_cast<std::uint32_t>(done.channel));
    }
}

void signal_vertical_blank(bool run) {
    for (std::uint32_t cause : {cause_vblank_start, cause_vblank_end}) {
        intc_raise(cause, IntcHandlers::caller);
        if (run && (intc_mask & (1u << cause)))
            run_handlers(intc_handlers, cause);
    }
}

void run_pending_interrupts() {
    for (std::uint32_t cause = 0; cause < intc_cause_count && !stop_requested(); ++cause) {
        const std::uint32_t bit = 1u << cause;
        if (intc_pending & intc_mask & bit) {
            // Cleared before the handlers run, so a cause raised again meanwhile stays pending. If
            // its number is not above the current one, it waits for the next call.
            intc_pending &= ~bit;
            run_handlers(intc_handlers, cause);
        }
    }
}

namespace testing {

void reset_interrupts() {
    cop0_status = cop0_status_at_start;
    in_handler = false;
    std::memset(&handler_context, 0, sizeof handler_context);
}

} // namespace testing

} // namespace qor
