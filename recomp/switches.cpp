#include "recomp/switches.h"

namespace qor {

namespace {

// A new switch is one row here (and its name in the enum and in the README's list).
constexpr SwitchRow rows[] = {
    {"QOR_TRACE_ENTRIES", parse_flag, "package",
     "with the system operations, every translated function reports its start to cop0_op"},
};
static_assert(std::size(rows) == static_cast<std::size_t>(RecompSwitch::trace_entries) + 1,
              "one row per switch of RecompSwitch");

SwitchSet& recomp_set() {
    static SwitchSet set(rows);
    return set;
}

} // namespace

std::span<const SwitchRow> recomp_switches() {
    return rows;
}

void read_recomp_switches() {
    recomp_set().read();
}

const SwitchValue& recomp_switch(RecompSwitch s) {
    return recomp_set().value(static_cast<std::size_t>(s));
}

} // namespace qor
