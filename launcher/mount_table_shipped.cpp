/*
 * Gives the mount list the kernel keeps for the calling process.
 */
#include "launcher/disc_folder.h"

namespace qor {

std::filesystem::path mount_table_path() {
    return "/proc/self/mountinfo";
}

} // namespace qor
