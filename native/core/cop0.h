// COP0 as translated EE code reaches it: the Status word's interrupt enable, Count from the host clock,
// PRId, and the entry trace of traced code, which arrives on the same callback.
#pragma once

#include "common/abi/callbacks.h"

#include <cstdint>

namespace qor {

void cop0_op(GuestContextPtr context, std::uint32_t word) noexcept;

} // namespace qor
