/*
 * Keeps the interrupt status, mask and pending words as bit sets with one bit a cause.
 */
#include "native/hw/intc.h"

namespace qor {

std::uint32_t intc_stat = 0;
std::uint32_t intc_mask = 0;
std::uint32_t intc_pending = 0;

namespace {
constexpr std::uint32_t intc_stat_address = 0x1000F000;
} // namespace

void intc_raise(std::uint32_t cause, IntcHandlers handlers) {
    // The cause must be below 32.
    const std::uint32_t bit = 1u << cause;
    intc_stat |= bit;
    if (handlers == IntcHandlers::wait)
        intc_pending |= bit;
}

std::uint64_t intc_read(std::uint32_t address) {
    // An address other than INTC_STAT's is served as INTC_MASK.
    return address == intc_stat_address ? intc_stat : intc_mask;
}

void intc_write(std::uint32_t address, std::uint64_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    // Clearing a status bit leaves intc_pending alone, so its handlers still wait to run.
    if (address == intc_stat_address)
        intc_stat &= ~bits;
    else
        intc_mask ^= bits;
}

namespace testing {
void reset_intc() {
    intc_stat = intc_mask = intc_pending = 0;
}
} // namespace testing

} // namespace qor
