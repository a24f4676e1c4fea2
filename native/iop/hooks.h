// The hooked game functions, carried out by the runtime in place of translated code.
#pragma once

#include "native/base/guest_context.h"

#include <cstdint>
#include <map>

namespace qor {

// Serves the hooked function at the context's pc and returns to the caller (pc = ra, result in v0).
void run_hook(GuestContext& context);

// Every SIF RPC call the game made (the run's "I/O calls").
extern std::uint64_t rpc_calls;
// Calls by server id << 32 | function number.
extern std::map<std::uint64_t, std::uint64_t> rpc_call_counts;

} // namespace qor
