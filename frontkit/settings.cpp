/*
 * Loads and saves the picture settings as indexes in the [graphics] section. A load starts from
 * the defaults, overlays the file, sets the language, then applies the environment overrides and
 * records, for each one set, the file's value and the value that replaced it. A save works on a
 * copy, uses that record to put the file's values back, and writes the keys. The record is shared
 * by the whole process and guarded by a mutex; a load must come before a save for the overrides to
 * stay out of the file.
 */
#include "frontkit/settings.h"

#include "frontkit/leading_number.h"
#include "frontkit/localisation.h"
#include "host/ini.h"
#include "host/process.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace qor {

namespace {

constexpr std::string_view section = "graphics";

// An environment override and the value it gives the field.
struct Override {
    const char* variable;
    std::int32_t Settings::*field;
    // Maps the number to an index the field accepts: 60 or more in QOR_FPS gives 1, less gives 0.
    std::int32_t (*value)(std::int32_t);
};

constexpr Override overrides[] = {
    {"QOR_ASPECT", &Settings::aspect_ratio, [](std::int32_t v) { return std::clamp(v, 0, 3); }},
    {"QOR_FPS", &Settings::framerate, [](std::int32_t v) { return v >= 60 ? 1 : 0; }},
    {"QOR_AA", &Settings::antialiasing, [](std::int32_t v) { return std::clamp(v, 0, 2); }},
    {"QOR_RES", &Settings::resolution, [](std::int32_t v) { return std::clamp(v, 0, 5); }},
    {"QOR_VSYNC", &Settings::vsync, [](std::int32_t v) { return v != 0 ? 1 : 0; }},
};
constexpr std::size_t override_count = std::size(overrides);

// What the last load replaced: a save writes the user's own value back wherever the program still
// holds the overridden one.
struct Replaced {
    bool active = false;
    std::int32_t own = 0;
    std::int32_t forced = 0;
};

// Entry i of replaced belongs to entry i of overrides, so both are walked with one index.
struct OverrideState {
    std::mutex lock;
    std::array<Replaced, override_count> replaced;
};

// One record serves all paths: each load overwrites it, and a save to another path still uses the
// latest.
OverrideState& override_state() {
    static OverrideState state;
    return state;
}

} // namespace

// clang-format off
const std::array<SettingDef, 12> setting_defs = {{
    {"renderer",          "Renderer",            &Settings::renderer,          2, {"Software", "GPU"}},
    {"resolution",        "Internal resolution", &Settings::resolution,        6,
     {"1x (native)", "2x", "3x", "4x", "6x", "8x"}},
    {"framerate",         "Frame rate",          &Settings::framerate,         2, {"30 (original)", "60"}},
    {"fullscreen",        "Display mode",        &Settings::fullscreen,        2, {"Window", "Full screen"}},
    {"vsync",             "V-Sync",              &Settings::vsync,             2, {"Off", "On"}},
    {"filter",            "Scaling filter",      &Settings::filter,            3,
     {"Sharp bilinear", "Bilinear", "Nearest"}},
    {"aspect_ratio",      "Aspect ratio",        &Settings::aspect_ratio,      4,
     {"16:9", "4:3", "4:3 integer scale", "Stretch"}},
    {"sharpen",           "Sharpening",          &Settings::sharpen,           4,
     {"Off", "Low", "Medium", "High"}},
    {"scanlines",         "Scanlines",           &Settings::scanlines,         3, {"Off", "Light", "Strong"}},
    {"antialiasing",      "Anti-aliasing",       &Settings::antialiasing,      2, {"Off", "FXAA"}},
    {"controller_layout", "Controller layout",   &Settings::controller_layout, 3,
     {"Classic (PS2)", "Modern (triggers)", "Custom"}},
    {"language",          "Language",            &Settings::language,          6,
     {"English", "Español", "Português (Brasil)", "Français", "Deutsch", "Italiano"}},
}};
// clang-format on

const SettingDef& setting_def(int row) {
    return setting_defs[static_cast<std::size_t>(row)];
}

std::filesystem::path settings_path() {
    std::filesystem::path program = host::executable_path();
    // A bare program name has no folder, so the file is then sought in the current directory.
    return program.has_parent_path() ? program.parent_path() / "qornative.ini"
                                     : std::filesystem::path("qornative.ini");
}

Settings load_settings() {
    return load_settings(settings_path());
}

Settings load_settings(const std::filesystem::path& path) {
    Settings s;
    const host::IniFile ini(path);
    for (const SettingDef& def : setting_defs) {
        std::int32_t& field = s.*def.field;
        // A missing key keeps the default, and a resolution of 9 becomes 5. A language of -1
        // becomes 0 here, which is why that key is read again below.
        field = std::clamp(ini.get_int(section, def.key, field), 0, def.choice_count - 1);
    }
    // -1 is how a file asks for the system language, like a missing key.
    if (ini.get_int(section, "language", -1) == -1)
        s.language = system_language();
    set_language(s.language);

    OverrideState& state = override_state();
    std::lock_guard guard(state.lock);
    for (std::size_t i = 0; i < override_count; ++i) {
        const Override& o = overrides[i];
        Replaced& r = state.replaced[i];
        const char* value = std::getenv(o.variable);
        r.active = value != nullptr;
        if (!r.active)
            continue;
        // Taken after clamping, so own is fit to be written back. With resolution=3 and QOR_RES=9,
        // own is 3 and forced is 5.
        r.own = s.*o.field;
        r.forced = o.value(leading_number(value));
        s.*o.field = r.forced;
    }
    return s;
}

void save_settings(const Settings& settings) {
    save_settings(settings_path(), settings);
}

void save_settings(const std::filesystem::path& path, const Settings& settings) {
    set_language(settings.language);
    // The caller's record keeps the overridden values; only this copy is changed.
    Settings own = settings;
    {
        OverrideState& state = override_state();
        std::lock_guard guard(state.lock);
        for (std::size_t i = 0; i < override_count; ++i) {
            const Replaced& r = state.replaced[i];
            std::int32_t& field = own.*overrides[i].field;
            // With own 3 and forced 5, a 5 is written as 3, while a 2 picked since the load is
            // kept.
            if (r.active && field == r.forced)
                field = r.own;
        }
    }
    // Opened after the lock is released, so no load waits for the file.
    host::IniFile ini(path);
    for (const SettingDef& def : setting_defs)
        ini.set_int(section, def.key, own.*def.field);
    ini.commit();
}

} // namespace qor
