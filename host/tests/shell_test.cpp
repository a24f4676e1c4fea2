/*
 * Checks the desktop services: opening targets with xdg-open, picking a folder with zenity or
 * kdialog, finding the desktop folder and writing .desktop entries. Shell scripts in a temporary
 * folder take the place of the real programs, and FakePath points PATH there, so a test decides
 * which programs exist and what they do. Scripts can record their arguments in a file, which
 * recorded() splits back into words. PATH, HOME and XDG_CONFIG_HOME belong to the whole process,
 * so these tests must not overlap within one process.
 */
#include "host/shell.h"

#include "host/process.h"
#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary, closed at the end of its statement, so the script is complete before
// anything runs it. Writing to an existing path replaces the script, which is how a test changes
// what a fake does.
void write_script(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// A fake program that records its argument vector (NUL-separated) into record, whole or not at all.
std::string recording_body(const fs::path& record) {
    // PATH holds only the fakes, so mv needs its full path, while printf is built into the shell.
    // The rename comes last, so wait_for_file can take the record's existence to mean it is
    // finished. The path sits in single quotes and must not contain one.
    return "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() + ".tmp'\n/bin/mv '" +
           record.string() + ".tmp' '" + record.string() + "'\n";
}

// Each word ends with a NUL, so the last one leaves no empty word behind it, while an empty
// argument is kept as an empty string. A missing file gives an empty list.
std::vector<std::string> recorded(const fs::path& record) {
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    return args;
}

// Polls for up to 500 * 10 ms, about 5 seconds, and looks once more at the end, so a file that
// appears during the last sleep still counts.
bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(10ms);
    return fs::exists(path);
}

// PATH holds only the fakes' folder for the test's duration.
class FakePath {
public:
    // The old value is copied into a string before setenv, which may invalidate the pointer from
    // getenv. An unset PATH is put back as an empty one.
    explicit FakePath(const fs::path& folder) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~FakePath() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// Turns the callback into a plain return value by waiting on a promise. The callback must come
// just once, as a second set_value would throw.
host::PickResult pick(const std::string& title) {
    std::promise<host::PickResult> promise;
    auto result = promise.get_future();
    host::pick_folder(title, [&promise](const host::PickResult& r) { promise.set_value(r); });
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    return result.get();
}

// The reading of an Exec value that desktops apply: the string escapes first, then the quoting.
std::vector<std::string> unescape_exec(const std::string& value) {
    std::string text;
    // First pass, the string escapes. The file text "/a\\$b" in quotes becomes "/a\$b", and the
    // second pass then turns \$ into $, giving /a$b. Doing the passes the other way round would
    // give a different word.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            text += value[i];
        }
    }
    std::vector<std::string> args;
    std::string arg;
    // any records that a word has begun, even an empty one: "" in quotes yields an empty argument,
    // while a run of spaces yields none.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash escapes only inside quotes; outside them it is kept as an ordinary
        // character.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            arg += text[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                args.push_back(arg);
            arg.clear();
            // A single % starts a field code in an Exec value, so a literal one is written twice:
            // 100%% done reads back as 100% done. This holds inside quotes as well.
            any = false;
        } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            arg += '%';
            ++i;
            any = true;
        } else {
            arg += c;
            any = true;
        }
    }
    // The last word has no space after it to end it, so it is added here.
    if (any)
        args.push_back(arg);
    return args;
}

// Gives the first line that starts with the key and "=", whatever group it is in, so Exec does not
// match TryExec. A missing key or file gives an empty string.
std::string key_of(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return {};
}

} // namespace

// Targets reach xdg-open as one word each, whatever they hold; a leading '-' cannot pass for an option.
TEST(Shell, OpensTargetsThroughXdgOpenWithExactArgumentVectors) {
    const fs::path dir = host::testing::fresh_temp_folder("shell_open");
    FakePath path(dir);
    struct Case {
        std::string target;
        std::string word;
    };
    const Case cases[] = {
        {"/home/user/My Games/Vantrelle 2", "/home/user/My Games/Vantrelle 2"},
        {"/tmp/it's \"quoted\"", "/tmp/it's \"quoted\""},
        {"/tmp/$HOME and `ls`", "/tmp/$HOME and `ls`"},
        {"-rf folder", "./-rf folder"},
        {"https://example.org/a?b=1&c=2", "https://example.org/a?b=1&c=2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new record for each case, so the wait below cannot be satisfied by the file of the
        // case before.
        const fs::path record = dir / ("record" + std::to_string(n++));
        write_script(dir / "xdg-open", recording_body(record));
        EXPECT_TRUE(host::open_in_desktop(c.target));
        // The opener does not wait for its handler, so the record may appear only after the call
        // has returned.
        ASSERT_TRUE(wait_for_file(record)) << c.target;
        EXPECT_EQ(recorded(record), std::vector<std::string>{c.word});
    }
    fs::remove(dir / "xdg-open");
    EXPECT_FALSE(host::open_in_desktop("/tmp")) << "no xdg-open on PATH";
    fs::remove_all(dir);
}

TEST(Shell, OpeningNeverWaitsForTheHandler) {
    const fs::path dir = host::testing::fresh_temp_folder("shell_open_wait");
    FakePath path(dir);
    // The handler sleeps for 3 seconds and the call is allowed 1, so a call that waited for it
    // would clearly fail.
    write_script(dir / "xdg-open", "/bin/sleep 3\n");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(host::open_in_desktop("/tmp"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    fs::remove_all(dir);
}

// The picker's outcomes: a folder, cancelled (exit 1), and no picker installed; kdialog stands in for a
// missing zenity.
TEST(Shell, PickerReportsAFolderCancelOrNoPicker) {
    const fs::path dir = host::testing::fresh_temp_folder("shell_pick");
    FakePath path(dir);
    const fs::path record = dir / "record";

    // echo ends the path with a newline, which must not be part of the folder reported.
    write_script(dir / "zenity", recording_body(record) + "echo '/media/disc/My Folder'\n");
    host::PickResult r = pick("Choose the disc folder");
    EXPECT_EQ(r.outcome, host::PickOutcome::folder);
    EXPECT_EQ(r.folder, "/media/disc/My Folder");
    EXPECT_EQ(recorded(record), (std::vector<std::string>{"--file-selection", "--directory",
                                                          "--title=Choose the disc folder"}));

    write_script(dir / "zenity", "exit 1\n");
    EXPECT_EQ(pick("Choose").outcome, host::PickOutcome::cancelled);

    fs::remove(dir / "zenity");
    // Without this, the check after the kdialog run could read the arguments left by zenity.
    fs::remove(record);
    write_script(dir / "kdialog", recording_body(record) + "echo /home/user/disc\n");
    r = pick("Choose");
    EXPECT_EQ(r.outcome, host::PickOutcome::folder);
    EXPECT_EQ(r.folder, "/home/user/disc");
    EXPECT_EQ(recorded(record), (std::vector<std::string>{"--title", "Choose", "--getexistingdirectory"}));

    fs::remove(dir / "kdialog");
    EXPECT_EQ(pick("Choose").outcome, host::PickOutcome::no_picker);
    fs::remove_all(dir);
}

TEST(Shell, CallerRunsOnWhileThePickerIsOpen) {
    const fs::path dir = host::testing::fresh_temp_folder("shell_pick_wait");
    FakePath path(dir);
    // The picker stays open for a second, which leaves room for both checks below: the call
    // returns within half a second, and the result is not there yet.
    write_script(dir / "zenity", "/bin/sleep 1\necho /picked\n");
    std::promise<host::PickResult> promise;
    auto result = promise.get_future();
    const auto begin = std::chrono::steady_clock::now();
    host::pick_folder("Choose", [&promise](const host::PickResult& r) { promise.set_value(r); });
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get().folder, "/picked");
    fs::remove_all(dir);
}

TEST(Shell, DesktopFolderFollowsUserDirs) {
    const fs::path dir = host::testing::fresh_temp_folder("shell_desktop");
    // Copied before HOME is changed, so it can be put back at the end.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // Only the config folder is made. The home folder is not, so the expected paths must come from
    // the settings alone, whether or not they exist.
    fs::create_directories(dir / "config");
    struct Case {
        const char* dirs; // contents of user-dirs.dirs, nullptr: no file
        fs::path desktop;
    };
    // The rows cover no file, a commented line that must be ignored, $HOME put in at the front,
    // another key before the right one, and escaped quotes, where say \"hi\" becomes say "hi". A
    // relative path is not accepted and gives the default, Desktop under HOME.
    const Case cases[] = {
        {nullptr, dir / "home" / "Desktop"},
        {"# XDG_DESKTOP_DIR=\"/wrong\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         dir / "home" / "Schreibtisch"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"/data/My Desk\"\n", "/data/My Desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/say \\\"hi\\\"\"\n", dir / "home" / "say \"hi\""},
        {"XDG_DESKTOP_DIR=relative\n", dir / "home" / "Desktop"},
    };
    for (const Case& c : cases) {
        // Removing a file that is not there is no error, so the first round needs no special case.
        fs::remove(dir / "config" / "user-dirs.dirs");
        if (c.dirs)
            std::ofstream(dir / "config" / "user-dirs.dirs") << c.dirs;
        EXPECT_EQ(host::desktop_folder(), c.desktop) << (c.dirs ? c.dirs : "no file");
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

// Program paths that need quoting or escaping give valid entries whose Exec reads back as the path.
TEST(Shell, DesktopEntriesValidateAndExecReadsBackThePath) {
    const fs::path validator = "/usr/bin/desktop-file-validate";
    ASSERT_TRUE(fs::exists(validator)) << "scripts/install-deps installs desktop-file-utils";
    const fs::path dir = host::testing::fresh_temp_folder("shell_entry");
    const std::string programs[] = {
        "/opt/games/launcher",
        "/home/user/My Games/Vantrelle 2/launcher",
        "/home/user/it's \"quoted\"/launcher",
        "/home/user/$HOME `x`/launcher",
        "/home/user/back\\slash/launcher",
        "/home/user/100% done/launcher",
        "/home/user/100%/launcher",
    };
    for (const std::string& program : programs) {
        const fs::path file = dir / "Vantrelle 2 (PC).desktop";
        host::DesktopEntry entry;
        entry.name = "Vantrelle 2 (PC)";
        entry.comment = "Tarmacrest: Vantrelle 2, native PC version (Vantrelle2PC)";
        // One element is one word of the command line, so the path is given raw and
        // write_desktop_entry has to do the quoting and escaping.
        entry.exec = {program};
        entry.working_folder = fs::path(program).parent_path();
        ASSERT_EQ(host::write_desktop_entry(file, entry), 0);
        host::ProcessResult check = host::run_process(validator, {file.string()});
        EXPECT_EQ(check.exit_code, 0) << program << "\n" << check.output;
        // The validator can print warnings and still exit with 0, so its output must be empty as
        // well.
        EXPECT_EQ(check.output, "") << program;
        EXPECT_EQ(unescape_exec(key_of(file, "Exec")), std::vector<std::string>{program});
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions. The entry must be
        // executable, unlike a file made with the usual defaults.
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
    fs::remove_all(dir);
}
