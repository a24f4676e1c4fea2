// The launcher's entry: the command line, the single instance and the start-up.
#pragma once

#include <string>
#include <vector>

namespace qor {

// Runs the launcher with the words of its command line (without the program's name); the exit code.
int launcher_main(const std::vector<std::string>& arguments);

} // namespace qor
