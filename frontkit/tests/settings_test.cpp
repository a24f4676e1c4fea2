/*
 * Checks how graphics settings travel between an ini file, environment variables and the
 * qor::Settings struct. Loading tests write a small file and compare the fields; saving tests
 * compare the file's text or read its keys back. Loading also sets the global
 * qor::current_language, so the fixture fixes the system language before a test and puts the
 * language back afterwards. Values from the environment win over the file on load, but a save
 * keeps them out of it unless the user changed that setting.
 */
#include "frontkit/settings.h"

#include "frontkit/localisation.h"
#include "frontkit/tests/ini_fixture.h"
#include "host/ini.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>

namespace fs = std::filesystem;
using host::testing::FileOp;

namespace {

constexpr const char* override_variables[] = {"QOR_ASPECT", "QOR_FPS", "QOR_AA", "QOR_RES", "QOR_VSYNC"};

// German differs from the English that TearDown restores, so a language taken from the system can
// be told from one that was not set at all.
class SettingsStore : public IniFixture {
protected:
    void SetUp() override {
        IniFixture::SetUp();
        for (const char* v : override_variables)
            unsetenv(v);
        // The system language of every case: German.
        setenv("LC_ALL", "de_DE.UTF-8", 1);
    }
    void TearDown() override {
        for (const char* v : override_variables)
            unsetenv(v);
        unsetenv("LC_ALL");
        // qor::current_language outlives the test. Left at German, it would make later tests in
        // the same process draw and measure translated text.
        qor::set_language(qor::language_english);
        IniFixture::TearDown();
    }
    // Opens the file afresh, so it sees what reached the disk. No setting here is stored as -99,
    // so a missing key cannot pass for a saved value.
    int saved(const char* key) const { return host::IniFile(path).get_int("graphics", key, -99); }
};

// Flattens the struct so that one comparison covers twelve fields. Language is at index 10 and
// controller_layout at 11, the reverse of the settings table.
std::array<std::int32_t, 12> fields(const qor::Settings& s) {
    return {s.renderer,     s.resolution, s.framerate, s.fullscreen,   s.vsync,    s.filter,
            s.aspect_ratio, s.sharpen,    s.scanlines, s.antialiasing, s.language, s.controller_layout};
}

TEST_F(SettingsStore, TheTableDescribesEveryField) {
    const char* keys[] = {"renderer",  "resolution",   "framerate",         "fullscreen",
                          "vsync",     "filter",       "aspect_ratio",      "sharpen",
                          "scanlines", "antialiasing", "controller_layout", "language"};
    const int counts[] = {2, 6, 2, 2, 2, 3, 4, 4, 3, 2, 3, 6};
    // Texts that are shown as written, everywhere.
    const std::set<std::string_view> untranslated = {"GPU",
                                                     "2x",
                                                     "3x",
                                                     "4x",
                                                     "6x",
                                                     "8x",
                                                     "16:9",
                                                     "4:3",
                                                     "60",
                                                     "FXAA",
                                                     "English",
                                                     "Español",
                                                     "Português (Brasil)",
                                                     "Français",
                                                     "Deutsch",
                                                     "Italiano"};
    qor::Settings s;
    for (int row = 0; row < 12; ++row) {
        const qor::SettingDef& def = qor::setting_def(row);
        SCOPED_TRACE(def.key);
        EXPECT_EQ(def.key, keys[row]);
        EXPECT_EQ(def.choice_count, counts[row]);
        EXPECT_TRUE(qor::translation_map().contains(def.label));
        // Looks at six slots whatever the count, so that unused ones are proved empty: vsync has 2
        // choices, so slots 0 and 1 hold text and 2 to 5 must not.
        for (int c = 0; c < 6; ++c) {
            std::string_view choice = def.choices[static_cast<std::size_t>(c)];
            EXPECT_EQ(choice.empty(), c >= def.choice_count);
            if (!choice.empty() && !untranslated.contains(choice)) {
                EXPECT_TRUE(qor::translation_map().contains(choice)) << choice;
            }
        }
        // Marks the field this row points at, so a row tied to the wrong field shows up after the
        // loop. Row 10 writes 110 into controller_layout, which fields() returns last.
        s.*def.field = 100 + row;
    }
    // Row i edits field i, except that the last two rows swap.
    auto f = fields(s);
    EXPECT_EQ(f, (std::array<std::int32_t, 12>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 111, 110}));
}

// With no file the language comes from LC_ALL. Loading must not create the file as a side effect.
TEST_F(SettingsStore, AMissingFileGivesTheDefaults) {
    qor::Settings s = qor::load_settings(path);
    EXPECT_EQ(fields(s),
              (std::array<std::int32_t, 12>{1, 3, 1, 1, 1, 0, 0, 0, 0, 1, qor::language_german, 0}));
    EXPECT_EQ(qor::current_language, qor::language_german);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SettingsStore, ValuesAreClampedOrFallBack) {
    struct Case {
        const char* line;
        std::int32_t qor::Settings::*field;
        std::int32_t expected;
    };
    // resolution has 6 choices, so 9 becomes 5 and -2 becomes 0, but abc and 2x are not whole
    // numbers and give the default 3. For language, -1 and an empty value mean the system
    // language, whereas -3 is clamped to English and 7 to Italian. In the last case neither
    // capitals nor spaces round the equals sign matter.
    const Case cases[] = {
        {"resolution=9", &qor::Settings::resolution, 5},
        {"resolution=-2", &qor::Settings::resolution, 0},
        {"resolution=abc", &qor::Settings::resolution, 3},
        {"resolution=2x", &qor::Settings::resolution, 3},
        {"filter=abc", &qor::Settings::filter, 0},
        {"filter=2", &qor::Settings::filter, 2},
        {"antialiasing=2", &qor::Settings::antialiasing, 1},
        {"controller_layout=7", &qor::Settings::controller_layout, 2},
        {"language=-1", &qor::Settings::language, qor::language_german},
        {"language=", &qor::Settings::language, qor::language_german},
        {"language=7", &qor::Settings::language, qor::language_italian},
        {"language=-3", &qor::Settings::language, qor::language_english},
        {"language=3", &qor::Settings::language, qor::language_french},
        {"VSYNC = 0", &qor::Settings::vsync, 0},
    };
    for (const Case& c : cases) {
        write(std::string("[Graphics]\n") + c.line + "\n");
        qor::Settings s = qor::load_settings(path);
        EXPECT_EQ(s.*c.field, c.expected) << c.line;
        if (c.field == &qor::Settings::language) {
            EXPECT_EQ(qor::current_language, c.expected) << c.line;
        }
    }
}

// Variables are read more loosely than the file: 2x gives resolution 2 here but the default 3
// there, and abc counts as 0. QOR_FPS is a frame rate and not an index: 59 gives choice 0, while
// 60 and 120 give 1. QOR_AA may reach 2, one above what the file can hold.
TEST_F(SettingsStore, OverridesHoldForTheRunningProgram) {
    struct Case {
        const char* variable;
        const char* value;
        std::int32_t qor::Settings::*field;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"QOR_FPS", "59", &qor::Settings::framerate, 0},
        {"QOR_FPS", "60", &qor::Settings::framerate, 1},
        {"QOR_FPS", "120", &qor::Settings::framerate, 1},
        {"QOR_FPS", "", &qor::Settings::framerate, 0},
        {"QOR_AA", "2", &qor::Settings::antialiasing, 2},
        {"QOR_AA", "9", &qor::Settings::antialiasing, 2},
        {"QOR_AA", "-1", &qor::Settings::antialiasing, 0},
        {"QOR_VSYNC", "0", &qor::Settings::vsync, 0},
        {"QOR_VSYNC", "abc", &qor::Settings::vsync, 0},
        {"QOR_VSYNC", "-4", &qor::Settings::vsync, 1},
        {"QOR_ASPECT", "7", &qor::Settings::aspect_ratio, 3},
        {"QOR_ASPECT", " 2", &qor::Settings::aspect_ratio, 2},
        {"QOR_RES", "9", &qor::Settings::resolution, 5},
        {"QOR_RES", "2x", &qor::Settings::resolution, 2},
    };
    write("[graphics]\nframerate=1\nvsync=1\nantialiasing=0\naspect_ratio=1\nresolution=1\n");
    for (const Case& c : cases) {
        setenv(c.variable, c.value, 1);
        EXPECT_EQ(qor::load_settings(path).*c.field, c.expected) << c.variable << "=" << c.value;
        // Cleared so that the next case loads with a single override in force.
        unsetenv(c.variable);
    }
}

// An override must not become permanent through a save. antialiasing loads as 2 from its variable
// and is left alone, so the file keeps 0; aspect_ratio loads as 0 and is changed to 3, so 3
// replaces the file's 1.
TEST_F(SettingsStore, ASaveWritesTheUsersOwnValuesNotTheOverrides) {
    write("[graphics]\nantialiasing=0\naspect_ratio=1\nscanlines=0\n");
    setenv("QOR_AA", "2", 1);
    setenv("QOR_ASPECT", "0", 1);
    qor::Settings s = qor::load_settings(path);
    EXPECT_EQ(s.antialiasing, 2);
    EXPECT_EQ(s.aspect_ratio, 0);
    // The user changes one other setting and one overridden setting.
    s.scanlines = 2;
    s.aspect_ratio = 3;
    qor::save_settings(path, s);
    EXPECT_EQ(saved("antialiasing"), 0);
    EXPECT_EQ(saved("scanlines"), 2);
    EXPECT_EQ(saved("aspect_ratio"), 3);
    unsetenv("QOR_AA");
    unsetenv("QOR_ASPECT");
    qor::Settings again = qor::load_settings(path);
    EXPECT_EQ(again.antialiasing, 0);
    EXPECT_EQ(again.aspect_ratio, 3);
    // Without overrides every value is the user's.
    again.antialiasing = 1;
    qor::save_settings(path, again);
    EXPECT_EQ(saved("antialiasing"), 1);
}

// Pins how a save edits the text in place. An existing key keeps its spelling and spacing, as
// Renderer does; missing keys are added in table order at the end of the section, ahead of the
// blank line; comments, unknown keys and other sections stay as they were.
TEST_F(SettingsStore, ASaveChangesOnlyTheGraphicsKeys) {
    write("; written by hand\n"
          "[Graphics]\n"
          "Renderer = 0\n"
          "; keep this note\n"
          "my_own_key=5\n"
          "language=2\n"
          "\n"
          "[controls]\n"
          "keyboard_layout=1\n"
          "[keyboard_custom]\n"
          "accelerate=90,38\n");
    qor::Settings s = qor::load_settings(path);
    s.renderer = 1;
    s.filter = 2;
    qor::save_settings(path, s);
    EXPECT_EQ(contents(), "; written by hand\n"
                          "[Graphics]\n"
                          "Renderer = 1\n"
                          "; keep this note\n"
                          "my_own_key=5\n"
                          "language=2\n"
                          "resolution=3\n"
                          "framerate=1\n"
                          "fullscreen=1\n"
                          "vsync=1\n"
                          "filter=2\n"
                          "aspect_ratio=0\n"
                          "sharpen=0\n"
                          "scanlines=0\n"
                          "antialiasing=1\n"
                          "controller_layout=0\n"
                          "\n"
                          "[controls]\n"
                          "keyboard_layout=1\n"
                          "[keyboard_custom]\n"
                          "accelerate=90,38\n");
}

// One create and one rename mean the new text is built beside the old file and then swapped in, so
// a reader finds either the whole old text or the whole new one.
TEST_F(SettingsStore, ASaveIsOneAtomicReplaceAndSetsTheLanguage) {
    write("[graphics]\nrenderer=0\n");
    qor::Settings s;
    s.language = qor::language_spanish;
    host::testing::clear_failures();
    qor::save_settings(path, s);
    EXPECT_EQ(host::testing::call_count(FileOp::create), 1u);
    EXPECT_EQ(host::testing::call_count(FileOp::rename), 1u);
    EXPECT_EQ(qor::current_language, qor::language_spanish);
    // A default-constructed Settings has renderer 1, so the 0 written above must have been
    // replaced.
    EXPECT_EQ(saved("renderer"), 1);

    const std::string before = contents();
    s.renderer = 0;
    // With the swap itself failing, the old file must survive whole and no exception may escape.
    host::testing::inject_failure(FileOp::rename, ENOSPC);
    qor::save_settings(path, s); // reports nothing
    EXPECT_EQ(contents(), before);
}

// The folder is recognised by the test program in it, so renaming that binary means changing the
// name here.
TEST_F(SettingsStore, TheFileLivesBesideTheProgram) {
    fs::path p = qor::settings_path();
    EXPECT_EQ(p.filename(), "qornative.ini");
    EXPECT_TRUE(fs::exists(p.parent_path() / "frontkit_tests"));
}

} // namespace
