#include "launcher/actions.h"

#include "launcher/screenshots.h"
#include "launcher/state.h"

namespace qor {

void show_toast(std::string_view text) {
    LauncherState& s = launcher_state();
    s.toast_text = std::string(text);
    s.toast_time = now_seconds();
    s.dirty = true;
}

void show_play_page() {
    LauncherState& s = launcher_state();
    s.page = page_play;
    s.focus_in_nav = false;
    s.focus_id = -1;
    s.viewer_index = -1;
    s.armed_backup = -1;
    s.dirty = true;
}

} // namespace qor
