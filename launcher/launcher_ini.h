// launcher.ini beside the game folder (the disc folder in use, its last verify, the after-game choice,
// the play statistics), the text formatters of the pages, the launcher's clock and its shell helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qor {

struct LauncherIni {
    std::string folder;              // [disc] folder: the disc folder passed with --rom
    std::int64_t verified = 0;       // [disc] verified: seconds since 1970 of the last verify, 0 none
    std::int32_t after_game = 0;     // [launcher] after_game: 0 show the launcher again, 1 close it
    std::int64_t played_seconds = 0; // [stats] played_seconds
    std::int64_t last_played = 0;    // [stats] last_played: seconds since 1970
    std::int32_t sessions = 0;       // [stats] sessions
};

std::filesystem::path launcher_ini_path(const std::filesystem::path& root);

// The file is read once; a missing file or key reads as empty text or 0.
LauncherIni read_launcher_ini(const std::filesystem::path& root);
// Rewrites all six keys in one atomic replace, keeping every other line. Failures are ignored.
void write_launcher_ini(const std::filesystem::path& root, const LauncherIni& ini);

std::string ini_read_string(const std::filesystem::path& root, std::string_view section,
                            std::string_view key);
// The value as the C library reads a number: blanks, a sign, digits up to the first other character,
// saturating at 64 bits; no digits give 0.
std::int64_t ini_read_int64(const std::filesystem::path& root, std::string_view section,
                            std::string_view key);
void ini_write_string(const std::filesystem::path& root, std::string_view section, std::string_view key,
                      std::string_view text);

// How long ago a time (seconds since 1970) was, in the current language: "just now", "5 min ago" ...
std::string format_age(std::int64_t time);
std::string format_age(std::int64_t time, std::int64_t now);
// "1023 bytes", "1 KB", "2.9 GB": never through the process's locale.
std::string format_size(std::uint64_t bytes);
// "less than a minute", "59 min", "2 h 3 min", in the current language.
std::string format_duration(std::int64_t seconds);

// Monotonic seconds; only differences mean anything.
double now_seconds();

// Creates the folder and its missing parents (errors ignored), then opens it in the file manager.
void open_folder(const std::filesystem::path& path);
void open_url(std::string_view address);
// Writes "Vantrelle 2 (PC).desktop" into the desktop folder, starting this program; true when written.
bool make_desktop_shortcut();
// The same entry for a program, written into a folder.
bool write_desktop_shortcut(const std::filesystem::path& folder, const std::filesystem::path& program);

} // namespace qor
