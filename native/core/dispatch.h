// Dispatch into translated code: from a guest pc to the native function that runs it, and back.
#pragma once

#include "common/abi/callbacks.h"
#include "common/abi/code_table.h"
#include "native/base/guest_context.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace qor {

// Instructions a translated function may run before it returns to the runtime.
inline constexpr std::int32_t dispatch_budget = 100000;
// Returns from translated code between two looks at the refresh deadline.
inline constexpr std::uint32_t deadline_interval = 64;

extern std::uint64_t native_entries; // every call of run_guest
extern std::uint32_t last_entered_pc;
// Time-stamp-counter cycles spent in translated functions. The runtime's straight way from one return to
// the next call (a cache hit, no yield) counts with them: one counter read ends one call and starts the next.
extern std::uint64_t native_cycles;

// Entries counted by start address, in the order of first report.
struct TracedFunctions {
    std::unordered_map<std::uint32_t, std::uint64_t> counts;
    std::vector<std::uint32_t> order;
};
extern TracedFunctions traced_functions;

extern const EeCallbacks ee_callbacks;

// Makes the table the one dispatch searches, with an empty cache and no entries counted.
void use_code_table(const QorCodeTable* table);
const QorCodeTable* current_code_table();

// One dispatch step at the context's pc.
void run_guest(GuestContext& context);
// The translated function for the pc: the cache, then the table's functions, then its entries.
EeFunction find_native(std::uint32_t pc);
// Runs from the context's pc until the code returns to the sentinel (or the run stops); nothing runs
// when the pc is the sentinel itself.
void run_to_return(GuestContext& context);
// Runs a guest function on the context until it returns to the sentinel (or the run stops).
void call_guest(GuestContext& context, std::uint32_t function, std::uint32_t a0, std::uint32_t a1);
// How often translated code was entered at each pc.
std::map<std::uint32_t, std::uint64_t> entry_counts();

namespace testing {
using HookRunner = void (*)(GuestContext& context);
// Replaces the runner of hooked functions (null restores run_hook).
void set_hook_runner(HookRunner runner);
// The pc held by the dispatch cache slot of pc (a slot holds at most one pc at a time).
std::uint32_t cached_pc(std::uint32_t pc);
} // namespace testing

} // namespace qor
