#include "native/core/interrupts.h"

namespace qor {

std::uint32_t cop0_status = 0x70030C13;
bool in_handler = false;
std::uint32_t intc_pending = 0;

void raise_gs_interrupt() {
    intc_pending |= 1;
}

} // namespace qor
