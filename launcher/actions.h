// What the launcher's buttons and commands do.
#pragma once

#include <string_view>

namespace qor {

// A short notice for the jobs and actions (an English key, drawn translated by the chrome).
void show_toast(std::string_view text);

// The Play page with the focus in the page.
void show_play_page();

} // namespace qor
