// What the launcher's buttons and commands do.
#pragma once

#include "frontkit/settings.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace qor {

// A row of the Settings page (ids 10-21): the setting_defs row it edits, or -1 for after_game.
struct SettingsPageRow {
    std::int32_t setting;
    std::string_view help;
};
extern const std::array<SettingsPageRow, 12> settings_page_rows;
// The launcher's names of the six resolution choices.
extern const std::array<std::string_view, 6> resolution_names;
// The two after_game choices.
extern const std::array<std::string_view, 2> after_game_names;
// The setting_defs rows of the picture's summary lines.
inline constexpr int resolution_row = 1;
inline constexpr int aspect_ratio_row = 6;
// The English name of the current choice of a setting_defs row, clamped into range; the resolution by
// the launcher's own names.
std::string_view choice_name(const Settings& settings, int setting);

// Performs the action of an item id.
void run_action(int id);
// Steps a choice item (ids 10-21, 600, 601) by -1 or +1 and saves it at once; other ids do nothing.
void step_choice(int id, int delta);
// Makes the page the current one, dropping what belonged to the page left (an armed backup, the viewer,
// the gallery's scroll); false when it was the current one already.
bool change_page(int page);
// Shows a page with the focus on its navigation button (nav true) or inside it.
void set_page(int page, bool nav);
// Leaves the wizard for the Play page.
void close_wizard();
// Saves the bindings, and their controller layout with the settings where the runtime reads it.
void save_controls();

// A short notice for the jobs and actions (an English key, drawn translated by the chrome).
void show_toast(std::string_view text);

// The Play page with the focus in the page.
void show_play_page();

} // namespace qor
