// Links the object files into the code library with LLD, inside this process.
#pragma once

#include "recomp/backend/compile_modules.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace qor {

// The file the output names: absolute, through its symbolic links; fails when it exists and is not a
// regular file.
std::filesystem::path library_target(const std::filesystem::path& output);

// The objects folder "qorcode-objects" beside the output.
std::filesystem::path objects_folder(const std::filesystem::path& output);

// Writes the objects into the objects folder, links them into output + ".partial", flushes that to
// disk, calls before_move (when given) with its path and moves it into place. The objects folder is
// removed in every case; a failure anywhere also removes the partial library and leaves the old one
// untouched.
void link_code_library(const std::vector<ObjectFile>& objects, const std::filesystem::path& output,
                       const std::function<void(const std::filesystem::path& partial)>& before_move = {});

} // namespace qor
