#include "native/iop/streaming.h"

namespace qor {

// The streaming commands are not available in this build yet: the reply stays the zeroed buffer.
void streamer_commands(std::uint32_t, std::uint32_t, std::uint32_t) {}

} // namespace qor
