// The hooked game functions, carried out by the runtime in place of translated code.
#pragma once

#include "native/core/guest_context.h"

namespace qor {

// Serves the hooked function at the context's pc and returns to the caller (pc = ra, result in v0).
void run_hook(GuestContext& context);

} // namespace qor
