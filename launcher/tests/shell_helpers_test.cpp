/*
 * Runs the launcher's desktop helpers against real files in temporary folders. One test puts a
 * fake opener on PATH and reads back what it recorded; the other two read the desktop entry
 * written for a given program path and for the running program. PATH and HOME belong to the whole
 * process, so the tests that change them put the earlier value back before they end.
 */
#include "launcher/launcher_ini.h"

#include "host/process.h"
#include "host/tests/temp_folder.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

using qor::testing::read_text;

} // namespace

// The folder exists by the time the file manager is asked to open it.
TEST(ShellHelpers, OpenFolderCreatesTheFolderFirst) {
    const fs::path dir = host::testing::fresh_temp_folder("launcher_open_folder");
    const fs::path record = dir / "record";
    const fs::path fake = dir / "bin" / "xdg-open";
    fs::create_directories(fake.parent_path());
    // The fake notes whether its argument is already a folder at the moment it runs. It writes to
    // a .tmp name and renames it, so the wait below can't see a half-written record; mv has a full
    // path because PATH will hold only the fake's folder.
    std::ofstream(fake)
        << "#!/bin/sh\nif [ -d \"$1\" ]; then s=folder; else s=missing; fi\nprintf '%s %s' \"$s\" \"$1\" > '"
        << record.string() << ".tmp'\n/bin/mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    ::chmod(fake.c_str(), 0755);
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", fake.parent_path().c_str(), 1);
    // Neither level exists yet, and the space shows that the path arrives as one argument.
    const fs::path target = dir / "saves" / "my backups";
    qor::open_folder(target);
    // Waits at most about 5 seconds (500 × 10 ms), as the record may appear after the call
    // returns.
    for (int i = 0; i < 500 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(read_text(record), "folder " + target.string());
    fs::remove_all(dir);
}

TEST(ShellHelpers, DesktopShortcutForAPathWithSpacesValidates) {
    const fs::path dir = host::testing::fresh_temp_folder("launcher_shortcut");
    const fs::path program = "/home/user/My Games/Vantrelle 2/launcher";
    ASSERT_TRUE(qor::write_desktop_shortcut(dir, program));
    const fs::path entry = dir / "Vantrelle 2 (PC).desktop";
    host::ProcessResult check = host::run_process("/usr/bin/desktop-file-validate", {entry.string()});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    // Warnings count as failures too, even when the exit code is 0.
    EXPECT_EQ(check.output, "");
    const std::string text = read_text(entry);
    EXPECT_NE(text.find("\nName=Vantrelle 2 (PC)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nComment=Tarmacrest: Vantrelle 2, native PC version (Vantrelle2PC)\n"),
              std::string::npos);
    // Exec needs quotes because a space would split it into arguments; Path is a single value and
    // stays bare.
    EXPECT_NE(text.find("\nExec=\"/home/user/My Games/Vantrelle 2/launcher\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=/home/user/My Games/Vantrelle 2\n"), std::string::npos) << text;
    EXPECT_FALSE(qor::write_desktop_shortcut(dir / "no desktop", program)) << "a missing desktop folder";
    fs::remove_all(dir);
}

TEST(ShellHelpers, MakeDesktopShortcutStartsThisProgram) {
    const fs::path home = host::testing::fresh_temp_folder("launcher_shortcut_home");
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_FALSE(qor::make_desktop_shortcut()) << "no desktop folder yet";
    fs::create_directories(home / "Desktop");
    EXPECT_TRUE(qor::make_desktop_shortcut());
    const std::string text = read_text(home / "Desktop" / "Vantrelle 2 (PC).desktop");
    // Unquoted here, so the test program's own path must need no quoting.
    EXPECT_NE(text.find("\nExec=" + host::executable_path().string() + "\n"), std::string::npos) << text;
    ::setenv("HOME", saved_home.c_str(), 1);
    fs::remove_all(home);
}
