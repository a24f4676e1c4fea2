// Shared libraries loaded at run time, by absolute path, for the life of the process.
#pragma once

#include <filesystem>
#include <string>

namespace host {

// Loads the library at the path (made absolute, so no search path is consulted) with every symbol
// bound now. Returns null with the loader's text in error when it fails.
void* load_library(const std::filesystem::path& path, std::string& error);

// The address of the named symbol, or null with the loader's text in error.
void* library_symbol(void* library, const char* name, std::string& error);

} // namespace host
