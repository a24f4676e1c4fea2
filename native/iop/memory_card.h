// The memory card: the game's saves as files in the saves folder.
#pragma once

#include <filesystem>

namespace qor {

// Makes the saves folder the card's home, with its card folder "mc0".
void mc_set_root(const std::filesystem::path& saves);
// The card folder; empty while no card is served.
std::filesystem::path mc_root_path();

} // namespace qor
