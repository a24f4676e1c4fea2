// The package check and the game run.
#pragma once

#include "launcher/disc_folder.h"
#include "launcher/jobs.h"

#include <string>

namespace qor {

// Jobs seams (the package check and game issue builds them): no check starts yet, and a game's end
// changes nothing.
bool start_check_package(JobState& job, const InstallPaths& paths, const std::string& disc_folder);
void on_game_exit();

} // namespace qor
