#include "launcher/launcher_main.h"

#include "host/tests/temp_folder.h"
#include "launcher/state.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using qor::testing::read_text;

} // namespace

// The launcher reads launcher.ini from its root and qornative.ini from its own folder (a folder of the
// test's here), and knows a first run by the missing qornative.ini.
TEST(StartFiles, ReadFromTheRootAndTheLaunchersFolder) {
    const fs::path dir = host::testing::fresh_temp_folder("launcher_start_files");
    ::setenv("QOR_LAUNCHER_DIR", (dir / "root").c_str(), 1);
    fs::create_directories(dir / "root");
    std::ofstream(dir / "root" / "launcher.ini") << "[disc]\nfolder=/media/disc\n";
    qor::reset_launcher_state();
    qor::load_start_files(dir / "own");
    qor::LauncherState& s = qor::launcher_state();
    EXPECT_EQ(s.paths.root, dir / "root");
    EXPECT_EQ(s.ini.folder, "/media/disc");
    EXPECT_EQ(s.settings_path, dir / "own" / "qornative.ini");
    EXPECT_TRUE(s.first_run);
    fs::create_directories(dir / "own");
    std::ofstream(dir / "own" / "qornative.ini") << "[graphics]\nresolution=1\n";
    qor::load_start_files(dir / "own");
    EXPECT_FALSE(qor::launcher_state().first_run);
    ::unsetenv("QOR_LAUNCHER_DIR");
    qor::reset_launcher_state();
    fs::remove_all(dir);
}

// An override from the environment holds for this run; a save writes the user's own value.
TEST(StartFiles, EnvironmentOverridesAreNeverSaved) {
    const fs::path dir = host::testing::fresh_temp_folder("launcher_overrides");
    std::ofstream(dir / "qornative.ini") << "[graphics]\nresolution=1\n";
    ::setenv("QOR_RES", "5", 1);
    qor::reset_launcher_state();
    qor::load_start_files(dir);
    qor::LauncherState& s = qor::launcher_state();
    EXPECT_EQ(s.settings.resolution, 5);
    s.settings.sharpen = 2;
    qor::save_settings(s.settings_path, s.settings);
    const std::string text = read_text(dir / "qornative.ini");
    EXPECT_NE(text.find("resolution=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sharpen=2\n"), std::string::npos) << text;
    ::unsetenv("QOR_RES");
    qor::reset_launcher_state();
    fs::remove_all(dir);
}
