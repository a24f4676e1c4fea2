// The pad server: the game's controller requests, answered from host input.
#pragma once

#include <array>
#include <cstdint>

namespace qor {

// Serves one request of the pad server's function 1: a copy of the first 32 bytes the game sent (zeros
// when it sent none), and the guest address and size of the reply buffer.
void pad_server_call(const std::array<std::uint8_t, 32>& request, std::uint32_t reply,
                     std::uint32_t reply_size);

} // namespace qor
