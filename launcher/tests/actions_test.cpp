// What the actions change, and that every change is in its file at once.
#include "launcher/actions.h"

#include "frontkit/localisation.h"
#include "frontkit/settings.h"
#include "host/tests/temp_folder.h"
#include "launcher/focus.h"
#include "launcher/jobs.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/tests/job_ending.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

namespace fs = std::filesystem;
using qor::testing::read_text;
using qor::testing::write_script;
using qor::testing::write_text;

class Actions : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_actions");
        qor::reset_launcher_state();
        qor::LauncherState& s = qor::launcher_state();
        s.paths = qor::testing::test_installation(root);
        s.settings_path = root / "qornative.ini";
    }
    void TearDown() override {
        qor::join_job_thread();
        qor::reset_launcher_state();
        fs::remove_all(root);
    }
    std::string ini_line(std::string_view key, int value) {
        return std::string(key) + "=" + std::to_string(value) + "\n";
    }
    fs::path root;
};

} // namespace

// Each settings row steps and is written at once: qornative.ini for the picture rows, launcher.ini for
// after_game.
TEST_F(Actions, EveryStepIsSavedAtOnce) {
    qor::LauncherState& s = qor::launcher_state();
    for (int id = 10; id <= 21; ++id) {
        const qor::SettingsPageRow& row = qor::settings_page_rows[static_cast<std::size_t>(id - 10)];
        qor::run_action(id);
        if (row.setting < 0) {
            EXPECT_EQ(qor::read_launcher_ini(root).after_game, 1);
            continue;
        }
        const qor::SettingDef& def = qor::setting_def(row.setting);
        const int value = s.settings.*def.field;
        EXPECT_NE(read_text(s.settings_path).find(ini_line(def.key, value)), std::string::npos)
            << def.key << "\n"
            << read_text(s.settings_path);
    }
    qor::set_language(qor::language_english);
}

// Stepping wraps: resolution -1 from "Original (1x)" is "Maximum (8x)"; after_game twice returns.
TEST_F(Actions, ChoicesWrapAround) {
    qor::LauncherState& s = qor::launcher_state();
    s.settings.resolution = 0;
    qor::step_choice(10, -1);
    EXPECT_EQ(qor::resolution_names[static_cast<std::size_t>(s.settings.resolution)], "Maximum (8x)");
    EXPECT_NE(read_text(s.settings_path).find("resolution=5\n"), std::string::npos);
    qor::step_choice(21, 1);
    EXPECT_EQ(qor::after_game_names[static_cast<std::size_t>(s.ini.after_game)], "Close the launcher");
    qor::step_choice(21, 1);
    EXPECT_EQ(qor::after_game_names[static_cast<std::size_t>(s.ini.after_game)], "Show the launcher");
    EXPECT_EQ(qor::read_launcher_ini(root).after_game, 0);
    qor::step_choice(42, 1);
    qor::step_choice(600, -1);
    EXPECT_EQ(s.bindings.controller_layout, 2) << "Classic -1 is Custom";
    EXPECT_EQ(qor::load_bindings(s.settings_path).controller_layout, 2);
}

// Reset: the picture as recommended for the monitor (not the settings' default), both controller-layout
// values back to Classic, after_game 0, all saved.
TEST_F(Actions, ResetUsesTheRecommendedResolutionAndBothLayoutValues) {
    qor::LauncherState& s = qor::launcher_state();
    s.recommended_resolution = 4;
    s.settings.resolution = 1;
    s.settings.controller_layout = 1;
    s.bindings.controller_layout = 1;
    s.ini.after_game = 1;
    qor::run_action(30);
    EXPECT_EQ(s.settings.resolution, 4);
    EXPECT_EQ(s.settings.controller_layout, 0);
    EXPECT_EQ(s.bindings.controller_layout, 0);
    EXPECT_EQ(qor::load_settings(s.settings_path).resolution, 4);
    EXPECT_EQ(qor::load_bindings(s.settings_path).controller_layout, 0);
    EXPECT_EQ(qor::read_launcher_ini(root).after_game, 0);
    EXPECT_EQ(s.toast_text, "Settings reset (picture quality as recommended for your screen)");
    qor::save_controls();
    EXPECT_EQ(qor::load_settings(s.settings_path).controller_layout, 0) << "a later save keeps Classic";
}

// A restore takes two presses of one backup: A arms, B moves the arming, B again restores B once; any
// other command in between disarms.
TEST_F(Actions, ABackupIsRestoredOnItsSecondPress) {
    qor::LauncherState& s = qor::launcher_state();
    for (const char* name : {"A", "B"}) {
        fs::create_directories(root / "saves" / "backups" / name / "mc0" / "SAVE");
        write_text(root / "saves" / "backups" / name / "mc0" / "SAVE" / "data", name);
    }
    s.backups = {{"A", 1, 1}, {"B", 2, 2}};
    qor::run_action(500);
    EXPECT_EQ(s.armed_backup, 500);
    qor::run_action(501);
    EXPECT_EQ(s.armed_backup, 501);
    EXPECT_EQ(s.toast_text, "");
    qor::run_action(501);
    EXPECT_EQ(s.armed_backup, -1);
    EXPECT_EQ(s.toast_text, "Restored the backup of B");
    EXPECT_EQ(s.backups.size(), 2u) << "the lists are read again";
    s.toast_text.clear();
    qor::run_action(500);
    qor::nav_command(qor::nav_down);
    EXPECT_EQ(s.armed_backup, -1);
    qor::run_action(500);
    EXPECT_EQ(s.armed_backup, 500) << "armed again, not restored";
    EXPECT_EQ(s.toast_text, "");
    qor::run_action(502);
    EXPECT_EQ(s.armed_backup, 500) << "an id beyond the list does nothing";
}

// Ids that depend on lists or jobs: a drive beyond the list, Prepare Again during a package check (the
// busy toast), left in the viewer of an emptied list (it closes).
TEST_F(Actions, ActionsOnGoneItemsOrDuringAJobDoNothingHarmful) {
    qor::LauncherState& s = qor::launcher_state();
    s.wizard_open = true;
    s.wizard_step = qor::wizard_disc;
    s.wizard_message = "before";
    qor::run_action(300);
    EXPECT_EQ(s.wizard_step, qor::wizard_disc);
    EXPECT_EQ(s.wizard_message, "before");
    s.wizard_open = false;

    s.prepare_status = qor::prepare_checking;
    ASSERT_TRUE(qor::start_job(s.job, qor::kind_check_package));
    qor::run_action(71);
    EXPECT_EQ(s.toast_text, qor::busy_text);
    EXPECT_EQ(s.prepare_status, qor::prepare_checking);
    EXPECT_EQ(s.job.kind, qor::kind_check_package);
    qor::finish_job(s.job, {}, {});

    s.viewer_index = 2;
    s.screenshot_list.clear();
    qor::nav_command(qor::nav_left);
    EXPECT_EQ(s.viewer_index, -1);
    EXPECT_EQ(s.focus_id, 1002);
}

// Restore Default Keyboard changes only the choice: the custom layout stays and comes back with Custom.
TEST_F(Actions, RestoreDefaultKeyboardKeepsTheCustomLayout) {
    qor::LauncherState& s = qor::launcher_state();
    qor::bind_input(false, 0, 0, 0x51);
    ASSERT_EQ(s.bindings.keyboard_layout, 1);
    qor::run_action(602);
    EXPECT_EQ(s.bindings.keyboard_layout, 0);
    EXPECT_EQ(s.toast_text, "Keyboard back to the default layout (your custom one is kept)");
    EXPECT_EQ(qor::load_bindings(s.settings_path).keyboard_custom.keys[0][0], 0x51);
    qor::step_choice(601, 1);
    EXPECT_EQ(s.bindings.keyboard_layout, 1);
    EXPECT_EQ(s.bindings.keyboard_custom.keys[0][0], 0x51);
}

// The open actions hand the exact path or address to the desktop (a fake xdg-open first on PATH).
TEST_F(Actions, OpenActionsReachTheDesktopWithTheExactPath) {
    const fs::path record = root / "opened.txt";
    fs::create_directories(root / "bin");
    write_script(root / "bin" / "xdg-open", "printf '%s\\n' \"$1\" >> '" + record.string() + "'");
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", (root / "bin").c_str(), 1);
    struct Case {
        int id;
        std::string opened;
    };
    const Case cases[] = {
        {3, root.string()},
        {4, root.string()},
        {41, (root / "saves").string()},
        {60, (root / "screenshots").string()},
        {73, root.string()},
        {83, root.string()},
        {5, QOR_ISSUES_URL},
        {80, QOR_PROJECT_URL},
        {81, QOR_GETTING_STARTED_URL},
        {82, QOR_ISSUES_URL},
    };
    for (const Case& c : cases) {
        fs::remove(record);
        qor::run_action(c.id);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_text(record).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(read_text(record), c.opened + "\n") << c.id;
    }
    ::setenv("PATH", saved.c_str(), 1);
}
