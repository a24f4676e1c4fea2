// Links the object files into the code library with LLD, inside this process.
#pragma once

#include "recomp/backend/compile_modules.h"

#include <filesystem>
#include <vector>

namespace qor {

// The objects folder "qorcode-objects" beside the output.
std::filesystem::path objects_folder(const std::filesystem::path &output);

// Writes the objects into the objects folder, links them into output + ".partial" and moves that
// into place. A failed link keeps the objects folder and leaves the old library untouched; a
// successful one removes the folder.
void link_code_library(const std::vector<ObjectFile> &objects, const std::filesystem::path &output);

} // namespace qor
