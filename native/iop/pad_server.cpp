#include "native/iop/pad_server.h"

namespace qor {

// The pad server is not available in this build yet: the reply stays the zeroed buffer of the call.
void pad_server_call(const std::array<std::uint8_t, 32>&, std::uint32_t, std::uint32_t) {}

} // namespace qor
