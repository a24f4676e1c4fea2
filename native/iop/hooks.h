// The hooked game functions, carried out by the runtime in place of translated code: the SIF RPC
// client side (bind, call with its end function, init), the file library, the Graphics Settings page and
// the EE's VU1 start.
#pragma once

#include "native/base/guest_context.h"

#include <cstdint>
#include <map>

namespace qor {

using HookServe = void (*)(GuestContext& context);

// A row of the hook table: the game function's address and name, and the runtime's version of it,
// which sets v0 and leaves pc at the caller's return address.
struct HookedFunction {
    std::uint32_t address;
    const char* name;
    HookServe serve;
};

// Serves the hooked function at the context's pc and returns to the caller (pc = ra, result in v0).
// Never throws.
void run_hook(GuestContext& context);

// What the RPC call asks of EE execution, the floor above, which installs them before any guest code
// runs: running an end function to completion, and making a context current again.
struct HookUpcalls {
    void (*call_guest)(GuestContext& context, std::uint32_t function, std::uint32_t a0, std::uint32_t a1);
    void (*switch_context)(GuestContext& context);
};
void install_hook_upcalls(const HookUpcalls& upcalls);

// The server each client record was bound to; a client never bound reads as server 0.
extern std::map<std::uint32_t, std::uint32_t> rpc_clients;
// Every SIF RPC call the game made (the run's "I/O calls").
extern std::uint64_t rpc_calls;
// Calls by server id << 32 | function number.
extern std::map<std::uint64_t, std::uint64_t> rpc_call_counts;
// Set while the runtime's overlay stands in for the game's Graphics Settings page.
extern bool graphics_menu_active;
extern std::uint64_t vu1_start_calls;
// Memory-card log lines written so far: the calls and their end functions.
extern std::int32_t mc_call_lines;
extern std::int32_t mc_end_lines;

namespace testing {
// The hooks' state as at process start (the upcalls stay).
void reset_hooks();
} // namespace testing

} // namespace qor
