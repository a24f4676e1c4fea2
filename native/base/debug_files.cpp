/*
 * Joins a name to the debug folder's path and opens the result with fopen.
 */
#include "native/base/debug_files.h"

namespace qor {

std::string debug_file_path(const char* name) {
    return std::string(debug_folder) + name;
}

std::FILE* open_debug_file(const char* name, const char* mode) {
    return std::fopen(debug_file_path(name).c_str(), mode);
}

} // namespace qor
