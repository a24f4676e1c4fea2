// The EE's interrupt controller: the causes raised (INTC_STAT), the causes the game lets through
// (INTC_MASK) and the causes whose handlers the refresh tick has still to run. Handlers never interrupt
// guest code, so a raise only marks the cause; the refresh tick runs the handlers.
#pragma once

#include <cstdint>

namespace qor {

// INTC_STAT: the causes raised; the game clears a bit by writing 1 to it.
extern std::uint32_t intc_stat;
// INTC_MASK: the causes whose handlers may run; the game toggles a bit by writing 1 to it.
extern std::uint32_t intc_mask;
// The causes whose handlers are still to run.
extern std::uint32_t intc_pending;

// INTC causes.
inline constexpr std::uint32_t cause_gs = 0;
inline constexpr std::uint32_t cause_vblank_start = 2;
inline constexpr std::uint32_t cause_vblank_end = 3;
inline constexpr std::uint32_t cause_vif1 = 5;

// How the handlers of a raised cause run.
enum class IntcHandlers {
    wait,   // at the end of the next refresh-tick call, once the cause is unmasked
    caller, // the caller runs them now
};

// Raises the cause: its INTC_STAT bit is set, and with IntcHandlers::wait it is pending.
void intc_raise(std::uint32_t cause, IntcHandlers handlers);

// INTC_STAT and INTC_MASK as the register map serves them.
std::uint64_t intc_read(std::uint32_t address);
void intc_write(std::uint32_t address, std::uint64_t value);

namespace testing {
void reset_intc();
} // namespace testing

} // namespace qor
