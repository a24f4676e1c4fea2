// The test variant's mount table: a fixture named by QOR_TEST_MOUNTINFO. Never part of a shipped program.
#include "launcher/disc_folder.h"

#include <cstdlib>

namespace qor {

std::filesystem::path mount_table_path() {
    if (const char* file = std::getenv("QOR_TEST_MOUNTINFO"); file && *file)
        return file;
    return "/proc/self/mountinfo";
}

} // namespace qor
