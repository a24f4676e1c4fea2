// What the developer commands share: the discovery summary, percentages and instruction censuses.
#pragma once

#include "recomp/discovery/code_map.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qor {

// The summary of a code map on standard output (the functions and check-trace commands print it).
void print_discovery_summary(const CodeMap& map);

// a x 100 / b, and 0 when b is 0.
double percent(std::uint64_t a, std::uint64_t b);

// A count per opcode id.
using OpCounts = std::array<std::uint64_t, op_count>;

// The ids 1..351 whose count is not 0, largest count first; equal counts put the higher id first.
std::vector<std::uint16_t> ops_by_count(const OpCounts& counts);

// The census lines of info and check-trace: "  {name:<9}{count:>7}" six to a line.
void print_op_census(const OpCounts& counts, const std::vector<std::uint16_t>& ids);

} // namespace qor
