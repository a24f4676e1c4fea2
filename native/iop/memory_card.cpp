#include "native/iop/memory_card.h"

namespace qor {

// No memory card is served yet, so no folder is made for one.
void mc_set_root(const std::filesystem::path&) {}

std::filesystem::path mc_root_path() {
    return {};
}

} // namespace qor
