// The hooked game functions, carried out by the runtime in place of translated code.
#pragma once

#include "native/base/guest_context.h"

#include <cstdint>
#include <map>
#include <span>

namespace qor {

using HookServe = void (*)(GuestContext& context);

// A row of the hook table: the game function's address and name, and the runtime's version of it,
// which sets v0 and leaves pc at the caller's return address.
struct HookedFunction {
    std::uint32_t address;
    const char* name;
    HookServe serve;
};

// One row per hooked function, in the order of the game's facts.
std::span<const HookedFunction> hook_table();

// Serves the hooked function at the context's pc and returns to the caller (pc = ra, result in v0).
void run_hook(GuestContext& context);

// Every SIF RPC call the game made (the run's "I/O calls").
extern std::uint64_t rpc_calls;
// Calls by server id << 32 | function number.
extern std::map<std::uint64_t, std::uint64_t> rpc_call_counts;

} // namespace qor
