// The recompiler's environment switches: one table, read once at the first question.
#pragma once

#include "common/switches.h"

#include <cstdint>
#include <span>

namespace qor {

// In the order of the table's rows.
enum class RecompSwitch : std::uint8_t {
    trace_entries,
};

std::span<const SwitchRow> recomp_switches();
// Reads every switch from the environment (tests read again after changing it).
void read_recomp_switches();
const SwitchValue& recomp_switch(RecompSwitch s);

} // namespace qor
