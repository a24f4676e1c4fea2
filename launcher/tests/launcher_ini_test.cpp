/*
 * Checks that launcher settings survive the trip through an ini file on disk, using a fresh
 * temporary folder for each test. Some tests write a whole settings struct and read it back;
 * others put raw text in the file first, so that parsing and editing are checked apart from the
 * writer. The single-key functions are run on the same file as the whole-struct ones, so both must
 * agree on section and key names.
 */
#include "launcher/launcher_ini.h"

#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

class LauncherIniFile : public ::testing::Test {
protected:
    void SetUp() override { root = host::testing::fresh_temp_folder("launcher_ini"); }
    void TearDown() override { fs::remove_all(root); }
    void write(const std::string& text) {
        // Opening truncates, so each call replaces the whole file. The temporary stream closes at
        // the end of the statement, so the text is on disk before a test reads it.
        std::ofstream(qor::launcher_ini_path(root), std::ios::binary) << text;
    }
    std::string contents() const {
        std::ifstream in(qor::launcher_ini_path(root), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path root;
};

} // namespace

TEST_F(LauncherIniFile, AllSixKeysMakeARoundTrip) {
    qor::LauncherIni ini;
    ini.folder = "/home/user/Vantrelle 2/disc";
    ini.verified = 1740852249;
    ini.after_game = 1;
    // Larger than 32 bits can hold (4294967295 at most), so a narrowed field would fail here; the
    // -5 below does the same for a lost sign.
    ini.played_seconds = 98765432101;
    ini.last_played = -5;
    ini.sessions = 42;
    qor::write_launcher_ini(root, ini);
    const qor::LauncherIni back = qor::read_launcher_ini(root);
    EXPECT_EQ(back.folder, ini.folder);
    EXPECT_EQ(back.verified, ini.verified);
    EXPECT_EQ(back.after_game, ini.after_game);
    EXPECT_EQ(back.played_seconds, ini.played_seconds);
    EXPECT_EQ(back.last_played, ini.last_played);
    EXPECT_EQ(back.sessions, ini.sessions);
}

TEST_F(LauncherIniFile, NoFileGivesAnEmptyFolderAndZeros) {
    const qor::LauncherIni ini = qor::read_launcher_ini(root);
    EXPECT_EQ(ini.folder, "");
    EXPECT_EQ(ini.verified, 0);
    EXPECT_EQ(ini.after_game, 0);
    EXPECT_EQ(ini.played_seconds, 0);
    EXPECT_EQ(ini.last_played, 0);
    EXPECT_EQ(ini.sessions, 0);
}

// Numbers read as the C library reads them, not as strict integers.
TEST_F(LauncherIniFile, NumbersReadAsTheCLibraryReadsThem) {
    // Parsing stops at the first character that is no digit, no digits at all give 0, and a
    // 20-digit number saturates at the 64-bit limit instead of wrapping.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"12abc", 12},
        {"abc", 0},
        {" -5", -5},
        {"", 0},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
    };
    for (auto [text, expected] : cases) {
        write(std::string("[stats]\nplayed_seconds=") + text + "\n");
        EXPECT_EQ(qor::ini_read_int64(root, "stats", "played_seconds"), expected) << text;
        EXPECT_EQ(qor::read_launcher_ini(root).played_seconds, expected) << text;
    }
    write("[launcher]\nafter_game=7\n");
    EXPECT_EQ(qor::read_launcher_ini(root).after_game, 1);
    write("[launcher]\nafter_game=-3\n");
    // 7 reads as 1 but -3 as 0, so a plain non-zero test would not do: the value is held to the
    // range 0 to 1.
    EXPECT_EQ(qor::read_launcher_ini(root).after_game, 0);
}

// A cut path would name another folder, so a long folder reads back whole.
TEST_F(LauncherIniFile, ALongFolderReadsBackWhole) {
    qor::LauncherIni ini;
    ini.folder = "/" + std::string(4999, 'd');
    qor::write_launcher_ini(root, ini);
    EXPECT_EQ(qor::read_launcher_ini(root).folder, ini.folder);
    EXPECT_EQ(qor::ini_read_string(root, "disc", "folder"), ini.folder);
}

TEST_F(LauncherIniFile, AWriteKeepsCommentsAndUnknownKeys) {
    write("; the user's note\n[disc]\nfolder=/old\nlabel=mine\n[other]\nx=1\n");
    qor::LauncherIni ini;
    ini.folder = "/new";
    ini.sessions = 3;
    qor::write_launcher_ini(root, ini);
    const std::string text = contents();
    EXPECT_NE(text.find("; the user's note\n"), std::string::npos);
    EXPECT_NE(text.find("label=mine\n"), std::string::npos);
    EXPECT_NE(text.find("[other]\nx=1\n"), std::string::npos);
    EXPECT_NE(text.find("folder=/new\n"), std::string::npos);
    // Finding the new folder is not enough: a second folder line added beside the old one would
    // pass that check.
    EXPECT_EQ(text.find("/old"), std::string::npos);
    EXPECT_EQ(qor::read_launcher_ini(root).sessions, 3);
    qor::ini_write_string(root, "disc", "folder", "/third");
    EXPECT_EQ(qor::read_launcher_ini(root).folder, "/third");
    EXPECT_EQ(qor::read_launcher_ini(root).sessions, 3);
}
