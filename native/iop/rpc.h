// The SIF RPC servers that the runtime stands in for, and the request of one call as a server sees it.
#pragma once

#include <cstdint>

namespace qor {

inline constexpr std::uint32_t pad_server = 0x80000100;
inline constexpr std::uint32_t memory_card_server = 0x80000400;
inline constexpr std::uint32_t disc_status_server = 0x80000593;
inline constexpr std::uint32_t disc_read_server = 0x80000595;
inline constexpr std::uint32_t disc_search_server = 0x80000597;
// The game's own streaming module on the I/O processor.
inline constexpr std::uint32_t streamer_server = 0x00012345;

// One call's guest registers: the function number, the send buffer and size, the receive buffer and
// size. Every call completes before the hook returns; the receive buffer is zeroed before a server
// sees it.
struct RpcRequest {
    std::uint32_t function;
    std::uint32_t send;
    std::uint32_t send_size;
    std::uint32_t receive;
    std::uint32_t receive_size;
};

} // namespace qor
