#include "native/iop/hooks.h"

#include "native/base/log.h"

#include <string>

namespace qor {

std::uint64_t rpc_calls = 0;
std::map<std::uint64_t, std::uint64_t> rpc_call_counts;

// None of the hooked functions is served yet: each answers 0 and returns to its caller.
void run_hook(GuestContext& c) {
    log_once("hook" + std::to_string(c.pc),
             "hook %08X: the runtime's version of this function is not available yet; 0 returned", c.pc);
    c.gpr[reg_v0].lo = 0;
    c.pc = static_cast<std::uint32_t>(c.gpr[reg_ra].lo);
}

} // namespace qor
