// Memory-card saves and backups.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace qor {

// One save on the card or one backup, as the Memory Card page lists it.
struct FolderSummary {
    std::string name;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0; // seconds since 1970
};

// Memory-card seams (the saves issue builds them): each says in its message that it is not built yet.
// Saves seam: the Memory Card page draws nothing yet.
void draw_memory_card_page(cairo_t* cr);
void back_up_card(std::string& message);
void restore_backup(const FolderSummary& backup, std::string& message);

} // namespace qor
