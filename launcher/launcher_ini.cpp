/*
 * Moves launcher.ini between disk and memory and turns numbers into the words the pages show.
 * Nothing is cached: each read opens the file anew, and each write loads it, sets its keys and
 * commits once. The record functions handle all six keys together, the ini_ functions a single
 * one. They share nothing but the file, so writing an old LauncherIni puts back any of its keys
 * that ini_write_string changed in the meantime. The remaining functions format ages, sizes and
 * durations or hand a folder, address or shortcut to the desktop.
 */
#include "launcher/launcher_ini.h"

#include "frontkit/leading_number.h"
#include "frontkit/localisation.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/folder.h"
#include "host/ini.h"
#include "host/process.h"
#include "host/shell.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace qor {

namespace {

std::int64_t read_int64(const host::IniFile& file, std::string_view section, std::string_view key) {
    return leading_number_64(file.get_string(section, key));
}

std::string decimal(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminating
    // zero, so the string ends at the pointer it returns.
    char text[24];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// "%.1f" of printf without the locale's decimal comma.
std::string one_decimal(double value) {
    // format_size passes at most 2^64 / 2^30 = 17179869184.0, which is 13 characters.
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr);
}

} // namespace

std::filesystem::path launcher_ini_path(const std::filesystem::path& root) {
    return root / "launcher.ini";
}

LauncherIni read_launcher_ini(const std::filesystem::path& root) {
    const host::IniFile file(launcher_ini_path(root));
    LauncherIni ini;
    ini.folder = file.get_string("disc", "folder");
    ini.verified = read_int64(file, "disc", "verified");
    // Clamped in 64 bits before narrowing: 4294967296 becomes 1, where narrowing first would give
    // 0.
    ini.after_game =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(read_int64(file, "launcher", "after_game"), 0, 1));
    ini.played_seconds = read_int64(file, "stats", "played_seconds");
    ini.last_played = read_int64(file, "stats", "last_played");
    // Kept in 32 bits as the record holds it: the low half of the number read.
    ini.sessions =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(read_int64(file, "stats", "sessions")));
    return ini;
}

void write_launcher_ini(const std::filesystem::path& root, const LauncherIni& ini) {
    host::IniFile file(launcher_ini_path(root));
    file.set("disc", "folder", ini.folder);
    file.set("disc", "verified", decimal(ini.verified));
    file.set("launcher", "after_game", decimal(ini.after_game));
    file.set("stats", "played_seconds", decimal(ini.played_seconds));
    file.set("stats", "last_played", decimal(ini.last_played));
    file.set("stats", "sessions", decimal(ini.sessions));
    file.commit();
}

std::string ini_read_string(const std::filesystem::path& root, std::string_view section,
                            std::string_view key) {
    return host::IniFile(launcher_ini_path(root)).get_string(section, key);
}

std::int64_t ini_read_int64(const std::filesystem::path& root, std::string_view section,
                            std::string_view key) {
    return leading_number_64(ini_read_string(root, section, key));
}

void ini_write_string(const std::filesystem::path& root, std::string_view section, std::string_view key,
                      std::string_view text) {
    host::IniFile file(launcher_ini_path(root));
    file.set(section, key, text);
    file.commit();
}

std::string format_age(std::int64_t time) {
    return format_age(time, host::wall_seconds());
}

std::string format_age(std::int64_t time, std::int64_t now) {
    // A time in the future gives a negative age, which the first step takes as "just now".
    const std::int64_t age = now - time;
    struct Step {
        std::int64_t below;
        const char* text;
        std::int64_t unit; // 0: the text has no number
    };
    // The bounds must ascend, because the first row whose bound lies above the age is used.
    constexpr Step steps[] = {
        {90, "just now", 0},
        {3600, "{0} min ago", 60},
        {86400, "{0} h ago", 3600},
        {172800, "yesterday", 0},
        {3888000, "{0} days ago", 86400},
        {6480000, "a month ago", 0},
        {std::numeric_limits<std::int64_t>::max(), "{0} months ago", 2592000},
    };
    for (const Step& s : steps) {
        // Division cuts: 90 s gives "1 min ago", 3887999 s "44 days ago", 3888000 s "a month ago"
        // and 6480000 s, 2.5 months, "2 months ago". The last row is recognised by its bound,
        // since an age equal to the maximum is not below it.
        if (age < s.below || s.below == std::numeric_limits<std::int64_t>::max())
            return s.unit ? format_text(s.text, {decimal(age / s.unit)}) : translate(s.text);
    }
    return {};
}

std::string format_size(std::uint64_t bytes) {
    char text[24];
    const auto whole = [&](std::uint64_t v) {
        return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
    };
    // Bytes and KB are whole numbers cut down, MB and GB are rounded to one decimal: 2047 gives "1
    // KB", 1572864 "1.5 MB" and 1073741823, one byte short of a GB, "1024.0 MB".
    if (bytes < 1024)
        return whole(bytes) + " bytes";
    if (bytes < 1048576)
        return whole(bytes / 1024) + " KB";
    if (bytes < 1073741824)
        return one_decimal(static_cast<double>(bytes) / 1048576) + " MB";
    return one_decimal(static_cast<double>(bytes) / 1073741824) + " GB";
}

std::string format_duration(std::int64_t seconds) {
    if (seconds < 60)
        return translate("less than a minute");
    const std::int64_t hours = seconds / 3600;
    // 7380 s is 2 hours with 180 s left over, so 3 minutes; 3600 s gives "1 h 0 min".
    const std::int64_t minutes = seconds % 3600 / 60;
    if (hours > 0)
        return format_text("{0} h {1} min", {decimal(hours), decimal(minutes)});
    return format_text("{0} min", {decimal(minutes)});
}

double now_seconds() {
    return static_cast<double>(host::perf_counter()) / 1e9;
}

void open_folder(const std::filesystem::path& path) {
    host::create_folders(path);
    host::open_in_desktop(path.string());
}

void open_url(std::string_view address) {
    host::open_in_desktop(std::string(address));
}

bool make_desktop_shortcut() {
    return write_desktop_shortcut(host::desktop_folder(), host::executable_path());
}

bool write_desktop_shortcut(const std::filesystem::path& desktop, const std::filesystem::path& program) {
    // A missing desktop folder is refused, not created.
    if (host::path_kind(desktop) != host::PathKind::directory || program.empty())
        return false;
    host::DesktopEntry entry;
    entry.name = "Vantrelle 2 (PC)";
    entry.comment = "Tarmacrest: Vantrelle 2, native PC version (Vantrelle2PC)";
    entry.exec = {program.string()};
    entry.working_folder = program.parent_path();
    // The file name is fixed, so every call for the same desktop folder addresses the same entry.
    // write_desktop_entry reports success as 0.
    return host::write_desktop_entry(desktop / "Vantrelle 2 (PC).desktop", entry) == 0;
}

} // namespace qor
