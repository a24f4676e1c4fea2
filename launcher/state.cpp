#include "launcher/state.h"

namespace qor {

namespace {

std::unique_ptr<LauncherState>& current() {
    static std::unique_ptr<LauncherState> state = std::make_unique<LauncherState>();
    return state;
}

} // namespace

LauncherState& launcher_state() {
    return *current();
}

void reset_launcher_state() {
    // A gallery loader still filling the old state ends first.
    if (current()->thumbnail_thread.joinable())
        current()->thumbnail_thread.join();
    current() = std::make_unique<LauncherState>();
}

} // namespace qor
