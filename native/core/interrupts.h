// Interrupt state of the EE: the COP0 Status word and whether a game handler is running.
#pragma once

#include <cstdint>

namespace qor {

// One Status word for the whole EE; bit 16 set means interrupts are enabled.
extern std::uint32_t cop0_status;
inline constexpr std::uint32_t status_interrupts_enabled = 0x10000;
// Set while game handlers run; nothing switches to the scheduler then.
extern bool in_handler;
// INTC causes whose handlers are still to run.
extern std::uint32_t intc_pending;

// The GS event interrupt (cause 0), raised by the GS on SIGNAL and FINISH.
void raise_gs_interrupt();

} // namespace qor
