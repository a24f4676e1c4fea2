#include "native/iop/hooks.h"

#include "common/abi/game.h"
#include "native/base/log.h"

#include <algorithm>
#include <array>
#include <string>

namespace qor {

std::uint64_t rpc_calls = 0;
std::map<std::uint64_t, std::uint64_t> rpc_call_counts;

namespace {

// None of the hooked functions is served yet: each answers 0 and returns to its caller.
void not_served_yet(GuestContext& c) {
    log_once("hook" + std::to_string(c.pc),
             "hook %08X: the runtime's version of this function is not available yet; 0 returned", c.pc);
    c.gpr[reg_v0].lo = 0;
    c.pc = static_cast<std::uint32_t>(c.gpr[reg_ra].lo);
}

constexpr HookServe serves[] = {
    not_served_yet, // sif_bind_rpc
    not_served_yet, // sif_call_rpc
    not_served_yet, // sif_rpc_other
    not_served_yet, // sceSifInitRpc
    not_served_yet, // sceSifInitRpc+4
    not_served_yet, // sceOpen
    not_served_yet, // close
    not_served_yet, // lseek
    not_served_yet, // read
    not_served_yet, // display_calibration_page
    not_served_yet, // vu1_start
};
static_assert(std::size(serves) == hooked_function_places.size(), "one serve per hooked function");

constexpr std::array<HookedFunction, hooked_function_places.size()> table = [] {
    std::array<HookedFunction, hooked_function_places.size()> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = {hooked_function_places[i].address, hooked_function_places[i].name, serves[i]};
    return rows;
}();

} // namespace

std::span<const HookedFunction> hook_table() {
    return table;
}

void run_hook(GuestContext& c) {
    auto row =
        std::find_if(table.begin(), table.end(), [&](const HookedFunction& h) { return h.address == c.pc; });
    (row != table.end() ? row->serve : not_served_yet)(c);
}

} // namespace qor
