#include "launcher/memory_card.h"

namespace qor {

void draw_memory_card_page(cairo_t*) {}

void back_up_card(std::string& message) {
    message = "backing up the memory card is not available in this build yet";
}

void restore_backup(const FolderSummary&, std::string& message) {
    message = "restoring a memory-card backup is not available in this build yet";
}

} // namespace qor
