#include "launcher/game_run.h"

namespace qor {

bool start_check_package(JobState&, const InstallPaths&, const std::string&) {
    return false;
}

void on_game_exit() {}

} // namespace qor
