// The EE's four timers. The game only reads their counts to measure short times, so one free-running
// count from the host clock serves all four; their other registers keep what the game stores.
#pragma once

#include <cstdint>

namespace qor {

// The count every timer reads: 16 steps 9765 times a second, 16 bits wide.
std::uint32_t timer_count();

// A timer register as the register map serves it: COUNT (low byte 0) the count, the others the value
// stored there.
std::uint64_t timer_read(std::uint32_t address);

} // namespace qor
