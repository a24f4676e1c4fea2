// Memory-card saves and backups.
#pragma once

#include <cstdint>
#include <string>

namespace qor {

// One save on the card or one backup, as the Memory Card page lists it.
struct FolderSummary {
    std::string name;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0; // seconds since 1970
};

} // namespace qor
