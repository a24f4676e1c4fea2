// The game's interrupt and DMA-completion handlers, run by the refresh tick between two slices of guest
// threads, never in the middle of guest code, and only while the game has interrupts enabled.
#pragma once

#include "native/base/guest_context.h"
#include "native/hw/intc.h"
#include "native/kernel/kernel.h"
#include "native/kernel/threads.h"

#include <cstdint>
#include <vector>

namespace qor {

// One Status word for the whole EE; bit 16 set means interrupts are enabled.
extern std::uint32_t cop0_status;
inline constexpr std::uint32_t cop0_status_at_start = 0x70030C13;
inline constexpr std::uint32_t status_interrupts_enabled = 0x10000;
// The one context every handler runs on; its registers carry over from one handler to the next.
extern GuestContext handler_context;

// Handlers run with their stack at the top of the kernel's own memory, the first 512 KiB of RAM: the
// game's program, heap and thread stacks all lie above it, and the runtime keeps only the game's
// system-call table at its bottom, so a handler's frames never overwrite the game's data.
inline constexpr std::uint32_t handler_stack_top = 0x0007FF00;

inline bool interrupts_enabled() {
    return (cop0_status & status_interrupts_enabled) != 0;
}

// The GS event interrupt (cause 0), raised by the GS on SIGNAL and FINISH.
void raise_gs_interrupt();

// Runs every handler of the list registered for the cause, in registration order; handlers may add
// or remove handlers meanwhile, which counts from the next run.
void run_handlers(const std::vector<HandlerEntry>& list, std::uint32_t cause);

// What the refresh tick dispatches, each only while interrupts are enabled.
// The DMA handlers of every finished transfer; a transfer whose channel is masked is dropped.
void run_dma_completions();
// Raises the vertical-blank causes (start, then end), running their handlers at once when run is set.
void signal_vertical_blank(bool run);
// Runs the handlers of every pending cause that is unmasked; a masked cause stays pending.
void run_pending_interrupts();

namespace testing {
// Status, in_handler and the handler context as at start.
void reset_interrupts();
} // namespace testing

} // namespace qor
