// The disc file service: the game's reads of disc sectors.
#pragma once

#include <cstdint>

namespace qor {

// Successful sector reads through the disc read server.
extern std::uint64_t disc_reads;

} // namespace qor
