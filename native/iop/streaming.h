// The game's streaming module: its command lists for music, speech, sound effects and movie sound.
#pragma once

#include <cstdint>

namespace qor {

// Carries out the command list at the guest address and writes the status reply. The call hook
// guarantees 4096 bytes of list and reply_size (at least 288) bytes of reply in RAM.
void streamer_commands(std::uint32_t commands, std::uint32_t reply, std::uint32_t reply_size);

} // namespace qor
