// The launcher's entry: the command line, the single instance and the start-up.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qor {

// Start-up steps that read files: the install paths, launcher.ini, and qornative.ini beside the
// launcher in own_folder (its settings, with the environment's overrides, and its bindings).
void load_start_files(const std::filesystem::path& own_folder);

// Runs the launcher with the words of its command line (without the program's name); the exit code.
int launcher_main(const std::vector<std::string>& arguments);

} // namespace qor
