// Memory-card saves and backups: the lists of the Memory Card page, a backup of the whole card and its
// restore, which never lose a save.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qor {

struct InstallPaths;

// One save on the card or one backup, as the Memory Card page lists it.
struct FolderSummary {
    std::string name;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0; // seconds since 1970
};

// The folders beside the runtime: saves, its card (saves/mc0) and its backups (saves/backups).
std::filesystem::path saves_folder(const InstallPaths& paths);
std::filesystem::path card_folder(const InstallPaths& paths);
std::filesystem::path backups_folder(const InstallPaths& paths);
// The folder in saves that a backup or restore copies into before it renames the copy into place;
// no list shows it, and one left by a killed launcher is removed by the next backup or restore.
inline constexpr const char* copy_in_progress_name = "_launcher_copy";

// The card's entries in the order of the folder: a folder's bytes are those of the regular files below
// it and its date the newest of its own and theirs. Symbolic links are neither listed nor followed. A
// missing or unreadable card is an empty list.
std::vector<FolderSummary> list_card_saves(const InstallPaths& paths);
// The backup folders (links are not listed), names descending byte-wise, so the newest comes first.
std::vector<FolderSummary> list_backups(const InstallPaths& paths);

// Copies the card into a new backup named by the local time (" (2)", " (3)" ... when taken); false
// with the reason in message, else true with "Backup saved: <name>".
bool back_up_card(const InstallPaths& paths, std::string& message);
// Puts the backup's card in place of the card; a card that is not empty becomes the backup
// "<time> (before restoring)" first. The card is left as it was when anything fails.
bool restore_backup(const InstallPaths& paths, const std::string& name, std::string& message);

// Copies the folder source with its regular files and folders into target (made with its parents;
// existing files are replaced). Symbolic links are neither followed nor copied, nor is anything that is
// neither a file nor a folder. False with the system's error text in message.
bool copy_folder(const std::filesystem::path& source, const std::filesystem::path& target,
                 std::string& message);

// The local time now as "%Y-%m-%d %H-%M-%S" (2025-03-01 18-04-09).
std::string timestamp_name();
// A file time as whole seconds since 1970, rounded down.
std::int64_t file_time_to_time_t(std::filesystem::file_time_type time);

// Page 3: the saves on the card, the backups and their buttons.
void draw_memory_card_page(cairo_t* cr);

namespace testing {
// Replaces the wall clock (seconds since 1970) of timestamp_name; an empty function restores it.
void use_wall_clock(std::function<std::int64_t()> clock);
} // namespace testing

} // namespace qor
