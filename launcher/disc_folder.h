// The launcher's programs, the disc folder check and the drives that hold the disc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor {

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
};

// The paths of the launcher running from launcher_folder (the folder of this program by default).
InstallPaths find_install_paths();
InstallPaths find_install_paths(const std::filesystem::path& launcher_folder);
// The first path that exists (any kind of entry); a query that fails counts as missing. Empty when
// none exists.
std::filesystem::path first_existing_path(const std::vector<std::filesystem::path>& paths);

// The mount table that drive scans read: /proc/self/mountinfo, in the test variant the file named by
// QOR_TEST_MOUNTINFO when set.
std::filesystem::path mount_table_path();

// Disc seams (the disc issue builds them): no folder checks out yet and no drive is found.
FolderCheck check_disc_folder(const std::filesystem::path& folder);
std::vector<DiscDrive> scan_disc_drives();
// Checks the disc folder of launcher.ini and keeps the result for the pages.
void recheck_disc_folder();

} // namespace qor
