#include "native/iop/memory_card.h"

namespace qor {

// No memory card is served yet, so no folder is made for one.
void mc_set_root(const std::filesystem::path&) {}

std::filesystem::path mc_root_path() {
    return {};
}

// Serving the card is not available in this build yet: every call is answered as while no saves folder
// is set.
bool mc_server_call(std::uint32_t, const std::uint8_t*, std::uint32_t, std::int32_t*, std::uint32_t,
                    std::uint8_t*, std::uint32_t) {
    return false;
}

} // namespace qor
