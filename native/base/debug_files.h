// Debug files: written under .cache/native/ in the working folder, only when that folder exists.
#pragma once

#include <cstdio>
#include <string>

namespace qor {

inline constexpr const char* debug_folder = ".cache/native/";

// The path of a debug file of that name.
std::string debug_file_path(const char* name);
// Opens the debug file with the fopen mode; null (and no message) when it cannot be opened, also when
// the folder does not exist, which is never created.
std::FILE* open_debug_file(const char* name, const char* mode);

} // namespace qor
