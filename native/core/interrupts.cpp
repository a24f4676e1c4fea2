#include "native/core/interrupts.h"

#include "native/hw/ee_callbacks.h"

namespace qor {

std::uint32_t cop0_status = 0x70030C13;
bool in_handler = false;
std::uint32_t intc_pending = 0;

void raise_gs_interrupt() {
    intc_pending |= 1;
    intc_stat |= 1;
}

} // namespace qor
