// The memory card: the game's saves as files in the saves folder.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qor {

// Makes the saves folder the card's home, with its card folder "mc0".
void mc_set_root(const std::filesystem::path& saves);
// The card folder; empty while no card is served.
std::filesystem::path mc_root_path();

// Serves one call of the memory-card server: the request as read from guest memory, the call's receive
// buffer as result, and guest RAM. False, with nothing done, when the call is not served.
bool mc_server_call(std::uint32_t function, const std::uint8_t* request, std::uint32_t request_size,
                    std::int32_t* result, std::uint32_t result_size, std::uint8_t* guest_ram,
                    std::uint32_t ram_size);

} // namespace qor
