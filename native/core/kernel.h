// The EE kernel's system calls, reached through the SYSCALL word.
#pragma once

#include "native/core/guest_context.h"

#include <cstdint>

namespace qor {

extern std::uint64_t kernel_calls;

// Serves the SYSCALL at the context's pc and moves the pc past it.
void kernel_syscall(GuestContext& context);

} // namespace qor
