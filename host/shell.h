// The desktop around the launcher: opening folders and addresses, the folder picker, the desktop
// folder and desktop entries.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace host {

// Opens a folder or an address with the desktop's handler (xdg-open) and returns at once; the handler
// is waited for on a thread of its own. False when xdg-open cannot be started.
bool open_in_desktop(const std::string& target);

enum class PickOutcome { folder, cancelled, no_picker };
struct PickResult {
    PickOutcome outcome = PickOutcome::cancelled;
    std::filesystem::path folder; // with PickOutcome::folder
};

// Shows a folder picker (zenity, else kdialog) on a thread of its own, which calls done with the
// result; the caller's thread runs on.
void pick_folder(const std::string& title, std::function<void(const PickResult&)> done);

// The user's desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop.
std::filesystem::path desktop_folder();

struct DesktopEntry {
    std::string name;
    std::string comment;
    std::vector<std::string> exec; // the program and its arguments
    std::filesystem::path working_folder;
    std::filesystem::path icon; // empty: none
};

// The Exec value for the argument vector, quoted and escaped as desktop entries need.
std::string desktop_exec_value(const std::vector<std::string>& exec);

// Writes the entry as an application's .desktop file, atomically, with mode 0755; an errno value.
int write_desktop_entry(const std::filesystem::path& file, const DesktopEntry& entry);

} // namespace host
