// The launcher's programs, the disc folder check and the drives that hold the disc.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host {
struct DeviceFolders;
}

namespace qor {

struct ExpectedDisc;

struct InstallPaths {
    std::filesystem::path root; // the launcher's folder, or QOR_LAUNCHER_DIR
    std::filesystem::path runtime_exe;
    std::filesystem::path recompiler_exe; // empty when none was found
    std::filesystem::path code_library;
    std::filesystem::path default_disc_folder;
};

struct FolderCheck {
    std::int32_t code = 1; // 0 a usable copy of the disc
    std::string message;   // an English key, or a formatted text; empty for code 0
};

struct DiscDrive {
    std::filesystem::path root; // the mount point
    std::string label;
    bool is_cdrom = false; // optical disc or mounted image; false: a removable device
    bool operator==(const DiscDrive&) const = default;
};

// The paths of the launcher running from launcher_folder (the folder of this program by default).
InstallPaths find_install_paths();
InstallPaths find_install_paths(const std::filesystem::path& launcher_folder);
// The first path that exists (any kind of entry); a query that fails counts as missing. Empty when
// none exists.
std::filesystem::path first_existing_path(const std::vector<std::filesystem::path>& paths);

// A path as given to a child that runs in another folder: made absolute (unchanged when that fails).
std::string child_path_text(const std::filesystem::path& path);

// The mount table that drive scans read: /proc/self/mountinfo, in the test variant the file named by
// QOR_TEST_MOUNTINFO when set.
std::filesystem::path mount_table_path();

// Told the bytes of each chunk hashed; returning false stops the hash (cancel).
using HashChunk = std::function<bool(std::size_t bytes)>;
// The SHA-256 of a file as 64 lower-case hex digits, read in 1 MiB chunks. False when the file cannot
// be opened or read, or when chunk stopped it; out is then unchanged.
bool sha256_file_chunks(const std::filesystem::path& path, std::string& out, const HashChunk& chunk);
bool sha256_file_untracked(const std::filesystem::path& path, std::string& out);

// The edition named by SYSTEM.CNF text: the up to 11 characters after "cdrom0:\" in the last line
// longer than 7 characters that holds it; empty when none does.
std::string edition_of_system_cnf(std::string_view text);

// A quick test of whether the folder holds the supported disc (of expected_disc(), or the table given):
// SYSTEM.CNF, SLUS_990.01 and KVXQOR present and SLUS_990.01 of the right size and digest.
FolderCheck check_disc_folder(const std::filesystem::path& folder);
FolderCheck check_disc_folder(const std::filesystem::path& folder, const ExpectedDisc& disc);
// The mounted drives (of mount_table_path()) that hold the disc, SYSTEM.CNF and KVXQOR at their root,
// in mount-point order. Tests give fixture device folders.
std::vector<DiscDrive> scan_disc_drives();
std::vector<DiscDrive> scan_disc_drives(const host::DeviceFolders& folders);
// True when the path lies on a mounted optical disc or disc image.
bool is_cdrom_path(const std::filesystem::path& path);
// Folder checks run on a checker thread of their own, never on the window's or the job's. The result
// comes back to the window's thread (event_folder_checked); it is kept for the pages when the folder is
// the disc folder, and then done runs with it.
using FolderCheckDone = std::function<void(const FolderCheck&)>;
void recheck_disc_folder(const std::filesystem::path& folder, FolderCheckDone done);
// The disc folder of launcher.ini, with nothing to do after.
void recheck_disc_folder();
// True from a request until its result has been delivered.
bool folder_check_running();
// On the window's thread: keeps the results that arrived and runs their next steps.
void deliver_folder_checks();
// Waits for every check asked for, also those their next steps ask for, delivering each (start-up and
// the test modes, before they draw).
void wait_for_folder_checks();

// Shows the folder picker (one at a time); the choice comes back to the window's thread
// (event_folder_picked): a disc drive is copied, a folder with the disc is checked file by file.
void pick_disc_folder();
// On the window's thread: acts on the choice that arrived.
void deliver_folder_pick();

inline constexpr std::string_view no_picker_text =
    "No folder picker was found: install zenity or kdialog, or start the launcher with --setup-from and the "
    "folder.";

namespace testing {
// While held, checks wait before they start.
void hold_folder_checks(bool hold);
// Waits until the picker has reported its choice (false after the time-out), without delivering it.
bool wait_for_folder_pick(int timeout_ms);
} // namespace testing

// The Disc & Setup page: the six detail rows, the buttons (or the job's progress) and the closing line.
void draw_setup_page(cairo_t* cr);

} // namespace qor
