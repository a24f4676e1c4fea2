// The twelve picture and front-end settings that the launcher and the runtime share, kept in the
// [graphics] section of qornative.ini beside the program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qor {

// Every field holds the index of one choice of its SettingDef.
struct Settings {
    std::int32_t renderer = 1;          // 0 Software, 1 GPU
    std::int32_t resolution = 3;        // 1x, 2x, 3x, 4x, 6x, 8x
    std::int32_t framerate = 1;         // 30, 60 frames per second
    std::int32_t fullscreen = 1;        // window, full screen
    std::int32_t vsync = 1;             // off, on
    std::int32_t filter = 0;            // sharp bilinear, bilinear, nearest
    std::int32_t aspect_ratio = 0;      // 16:9, 4:3, 4:3 integer scale, stretch
    std::int32_t sharpen = 0;           // off, low, medium, high
    std::int32_t scanlines = 0;         // off, light, strong
    std::int32_t antialiasing = 1;      // off, FXAA; QOR_AA can also set 2, which the picture code knows
    std::int32_t language = 0;          // a Language; the system language when the file has none
    std::int32_t controller_layout = 0; // Classic, Modern, custom
};

struct SettingDef {
    std::string_view key;   // the ini key
    std::string_view label; // English, a translation key
    std::int32_t Settings::*field;
    std::int32_t choice_count;               // 2 to 6
    std::array<std::string_view, 6> choices; // English; empty beyond choice_count
};

// In the order the keys are written.
extern const std::array<SettingDef, 12> setting_defs;
// Row 0..11 of setting_defs.
const SettingDef& setting_def(int row);

// qornative.ini in the folder of the running program.
std::filesystem::path settings_path();

// Reads the settings, clamped into range, makes their language the current one and applies the
// QOR_ASPECT, QOR_FPS, QOR_AA, QOR_RES and QOR_VSYNC overrides. Never fails: a missing file gives the
// defaults. The overrides hold for the running program only; save_settings never writes them.
Settings load_settings();
Settings load_settings(const std::filesystem::path& path);
// Makes the record's language the current one and writes all twelve keys in one atomic replace,
// keeping every other line of the file. A failed write is ignored.
void save_settings(const Settings& settings);
void save_settings(const std::filesystem::path& path, const Settings& settings);

} // namespace qor
