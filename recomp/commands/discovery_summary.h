// What the developer commands share: the discovery summary and percentages.
#pragma once

#include "recomp/discovery/code_map.h"

#include <cstdint>

namespace qor {

// The summary of a code map on standard output (the functions and check-trace commands print it).
void print_discovery_summary(const CodeMap& map);

// a x 100 / b, and 0 when b is 0.
double percent(std::uint64_t a, std::uint64_t b);

} // namespace qor
