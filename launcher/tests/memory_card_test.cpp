// Memory-card lists, backups and restores over a temporary runtime folder: nothing is ever lost, no
// partial backup is ever listed, links are never followed.
#include "launcher/memory_card.h"

#include "common/files.h"
#include "frontkit/localisation.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/tests/temp_folder.h"
#include "launcher/actions.h"
#include "launcher/chrome.h"
#include "launcher/disc_folder.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/tests/frames.h"
#include "launcher/tests/job_ending.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::testing::read_text;
using qor::testing::write_text;

// A moment whose local-time name the tests compute the same way.
constexpr std::int64_t fixed_now = 1740852249;

std::string name_at(std::int64_t seconds) {
    return host::format_local_time(seconds, "%Y-%m-%d %H-%M-%S");
}

// Every regular file below the folder with its contents, and every folder as "<path>/".
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), folder).string();
        if (it->is_symlink())
            tree[relative] = "-> link";
        else if (it->is_directory())
            tree[relative + "/"] = "";
        else
            tree[relative] = read_text(it->path());
    }
    return tree;
}

std::vector<std::string> names_of(const std::vector<qor::FolderSummary>& list) {
    std::vector<std::string> names;
    for (const qor::FolderSummary& row : list)
        names.push_back(row.name);
    return names;
}

class MemoryCard : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_memory_card");
        paths = qor::testing::test_installation(root);
        card = root / "saves" / "mc0";
        backups = root / "saves" / "backups";
        qor::testing::use_wall_clock([] { return fixed_now; });
    }
    void TearDown() override {
        host::testing::clear_failures();
        qor::testing::use_wall_clock({});
        qor::reset_launcher_state();
        fs::remove_all(root);
    }
    // A card of two saves: one with two files, one with a file in a subfolder.
    void make_card(const std::string& tag = "old") {
        fs::create_directories(card / "BASLUS-99001CAREER" / "sub");
        write_text(card / "BASLUS-99001CAREER" / "icon.sys", tag + " icon");
        write_text(card / "BASLUS-99001CAREER" / "sub" / "data", tag + " career data");
        fs::create_directories(card / "BASLUS-99001SETTINGS");
        write_text(card / "BASLUS-99001SETTINGS" / "settings", tag + " settings");
    }
    // A backup folder of that name holding a card of one save.
    void make_backup(const std::string& name, const std::string& tag) {
        fs::create_directories(backups / name / "mc0" / "BASLUS-99001CAREER");
        write_text(backups / name / "mc0" / "BASLUS-99001CAREER" / "icon.sys", tag);
    }
    bool back_up(std::string& message) { return qor::back_up_card(paths, message); }
    bool restore(const std::string& name, std::string& message) {
        return qor::restore_backup(paths, name, message);
    }
    fs::path root, card, backups;
    qor::InstallPaths paths;
};

} // namespace

// File times of the file clock become seconds since 1970, rounded down also before 1970.
TEST(FileTimes, SecondsSince1970RoundDown) {
    using namespace std::chrono;
    const struct {
        sys_time<nanoseconds> time;
        std::int64_t seconds;
    } cases[] = {
        {sys_time<nanoseconds>(0ns), 0},
        {sys_time<nanoseconds>(1740852249s + 999999999ns), 1740852249},
        {sys_time<nanoseconds>(-1ns), -1},
        {sys_time<nanoseconds>(-1s - 1ns), -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qor::file_time_to_time_t(file_clock::from_sys(c.time)), c.seconds)
            << c.time.time_since_epoch().count();
}

// Sizes and dates of the card's saves: a folder's bytes are all its regular files', below subfolders
// too, and its date the newest file's, not the folder's; a loose file is listed with its own size; a
// link in the card (here to a folder outside) is neither listed nor followed.
TEST_F(MemoryCard, SavesListTheirFilesSizesAndTheNewestFilesDate) {
    make_card();
    write_text(card / "loose", "12345");
    fs::create_directories(root / "outside");
    write_text(root / "outside" / "big", std::string(5000, 'x'));
    fs::create_directory_symlink(root / "outside", card / "BASLUS-99001CAREER" / "linked");
    fs::create_directory_symlink(root / "outside", card / "link to outside");
    const auto at = [](std::int64_t seconds) {
        return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    };
    fs::last_write_time(card / "BASLUS-99001CAREER" / "icon.sys", at(1700000000));
    fs::last_write_time(card / "BASLUS-99001CAREER" / "sub" / "data", at(1700000500));
    fs::last_write_time(card / "BASLUS-99001CAREER" / "sub", at(1600000000));
    fs::last_write_time(card / "BASLUS-99001CAREER", at(1600000000));
    fs::last_write_time(card / "loose", at(1650000000));

    const std::vector<qor::FolderSummary> saves = qor::list_card_saves(paths);
    ASSERT_EQ(names_of(saves),
              (std::vector<std::string>{"BASLUS-99001CAREER", "BASLUS-99001SETTINGS", "loose"}));
    EXPECT_EQ(saves[0].bytes, std::string("old icon").size() + std::string("old career data").size());
    EXPECT_EQ(saves[0].modified, 1700000500) << "the newest file's date";
    EXPECT_EQ(saves[2].bytes, 5u);
    EXPECT_EQ(saves[2].modified, 1650000000);
}

// A missing card and a missing backups folder are empty lists; backups list folders only, newest first,
// a "(before restoring)" one of the same second before the plain one, a link to a folder not at all.
TEST_F(MemoryCard, BackupsAreFoldersNewestFirst) {
    EXPECT_TRUE(qor::list_card_saves(paths).empty());
    EXPECT_TRUE(qor::list_backups(paths).empty());
    for (const char* name :
         {"2025-03-01 18-04-09", "2024-12-31 23-59-59", "2025-03-01 18-04-09 (before restoring)",
          "2025-03-01 18-04-09 (2)", "2025-03-02 00-00-00"})
        make_backup(name, "x");
    write_text(backups / "2099-01-01 00-00-00", "a file");
    fs::create_directory_symlink(backups / "2024-12-31 23-59-59", backups / "2098-01-01 00-00-00");
    EXPECT_EQ(
        names_of(qor::list_backups(paths)),
        (std::vector<std::string>{"2025-03-02 00-00-00", "2025-03-01 18-04-09 (before restoring)",
                                  "2025-03-01 18-04-09 (2)", "2025-03-01 18-04-09", "2024-12-31 23-59-59"}));
    EXPECT_EQ(qor::list_backups(paths)[0].bytes, 1u);
}

// An empty card (missing, or a folder with nothing in it) gives its message and makes no folder.
TEST_F(MemoryCard, AnEmptyCardIsNotBackedUp) {
    for (bool folder_there : {false, true}) {
        if (folder_there)
            fs::create_directories(card);
        std::string message;
        EXPECT_FALSE(back_up(message));
        EXPECT_EQ(message, "The memory card is empty: nothing to back up.");
        EXPECT_FALSE(fs::exists(backups));
        EXPECT_FALSE(fs::exists(root / "saves" / qor::copy_in_progress_name));
    }
}

// Back up, change the card, restore: the card equals the backup again, the changed card is a
// "(before restoring)" backup listed first, the restored backup keeps its own folder; no copy folder stays.
TEST_F(MemoryCard, BackUpThenRestoreKeepsBothCards) {
    make_card("first");
    const auto first = tree_of(card);
    std::string message;
    ASSERT_TRUE(back_up(message)) << message;
    const std::string stamp = name_at(fixed_now);
    EXPECT_EQ(message, "Backup saved: " + stamp);
    EXPECT_EQ(tree_of(backups / stamp / "mc0"), first);

    fs::remove_all(card);
    make_card("second");
    write_text(card / "BASLUS-99001SETTINGS" / "extra", "only in the second");
    const auto second = tree_of(card);
    qor::testing::use_wall_clock([] { return fixed_now + 60; });
    ASSERT_TRUE(restore(stamp, message)) << message;
    EXPECT_EQ(message, "Restored the backup of " + stamp);
    EXPECT_EQ(tree_of(card), first) << "no file of the second card stays on the card";
    const std::string aside = name_at(fixed_now + 60) + " (before restoring)";
    EXPECT_EQ(tree_of(backups / aside / "mc0"), second);
    EXPECT_EQ(names_of(qor::list_backups(paths)), (std::vector<std::string>{aside, stamp}));
    EXPECT_EQ(tree_of(backups / stamp / "mc0"), first);
    EXPECT_FALSE(fs::exists(root / "saves" / qor::copy_in_progress_name));
}

// Restoring over an empty card (a missing folder or an empty one) makes no aside backup.
TEST_F(MemoryCard, RestoringOverAnEmptyCardMakesNoAsideBackup) {
    make_backup("2025-01-01 10-00-00", "saved");
    for (bool folder_there : {false, true}) {
        fs::remove_all(card);
        if (folder_there)
            fs::create_directories(card);
        std::string message;
        ASSERT_TRUE(restore("2025-01-01 10-00-00", message)) << message;
        EXPECT_EQ(tree_of(card), tree_of(backups / "2025-01-01 10-00-00" / "mc0"));
        EXPECT_EQ(names_of(qor::list_backups(paths)), (std::vector<std::string>{"2025-01-01 10-00-00"}));
    }
}

// A backup whose mc0 is missing, a file or a link (here to a good card), or a name that is no plain folder
// of the backups, is empty; the card stays.
TEST_F(MemoryCard, ABackupWithoutAPlainCardFolderIsEmpty) {
    make_card();
    const auto before = tree_of(card);
    make_backup("good", "good");
    fs::create_directories(backups / "no card");
    fs::create_directories(backups / "a file");
    write_text(backups / "a file" / "mc0", "not a folder");
    fs::create_directories(backups / "a link");
    fs::create_directory_symlink(backups / "good" / "mc0", backups / "a link" / "mc0");
    fs::create_directory_symlink(backups / "good", backups / "linked backup");
    for (const char* name :
         {"no card", "a file", "a link", "linked backup", "missing", "..", "", "good/../good"}) {
        std::string message;
        EXPECT_FALSE(restore(name, message)) << name;
        EXPECT_EQ(message, "That backup is empty.") << name;
        EXPECT_EQ(tree_of(card), before) << name;
    }
}

// Two backups within one second go to two folders, the second named " (2)"; a third " (3)".
TEST_F(MemoryCard, BackupsWithinOneSecondGetDistinctNames) {
    make_card("first");
    std::string message;
    ASSERT_TRUE(back_up(message));
    write_text(card / "BASLUS-99001SETTINGS" / "settings", "changed");
    ASSERT_TRUE(back_up(message));
    const std::string stamp = name_at(fixed_now);
    EXPECT_EQ(message, "Backup saved: " + stamp + " (2)");
    ASSERT_TRUE(back_up(message));
    EXPECT_EQ(names_of(qor::list_backups(paths)),
              (std::vector<std::string>{stamp + " (3)", stamp + " (2)", stamp}));
    EXPECT_EQ(read_text(backups / stamp / "mc0" / "BASLUS-99001SETTINGS" / "settings"), "first settings");
    EXPECT_EQ(read_text(backups / (stamp + " (2)") / "mc0" / "BASLUS-99001SETTINGS" / "settings"), "changed");
}

// A failed copy of a backup (a file that cannot be written) leaves no backup listed and no copy folder.
TEST_F(MemoryCard, AFailedBackupCopyListsNothing) {
    make_card();
    host::testing::inject_failure(host::testing::FileOp::write, ENOSPC);
    std::string message;
    EXPECT_FALSE(back_up(message));
    EXPECT_EQ(message, qor::os_error_text(ENOSPC));
    EXPECT_TRUE(qor::list_backups(paths).empty());
    EXPECT_FALSE(fs::exists(root / "saves" / qor::copy_in_progress_name));
}

// The card cannot be moved aside (the first rename after the backup's one file is copied): the card
// stays as it was, the message says why, no aside backup and no copy folder remain.
TEST_F(MemoryCard, AMoveAsideFailureLeavesTheCard) {
    make_card();
    const auto before = tree_of(card);
    make_backup("2025-01-01 10-00-00", "saved");
    host::testing::inject_failure(host::testing::FileOp::rename, EACCES, 1, 1);
    std::string message;
    EXPECT_FALSE(restore("2025-01-01 10-00-00", message));
    EXPECT_EQ(message, "The memory card could not be moved aside: " + qor::os_error_text(EACCES));
    EXPECT_EQ(tree_of(card), before);
    EXPECT_EQ(names_of(qor::list_backups(paths)), (std::vector<std::string>{"2025-01-01 10-00-00"}));
    EXPECT_FALSE(fs::exists(root / "saves" / qor::copy_in_progress_name));
}

// A copy failure during a restore (reading or writing a backup's file, or renaming the copy into place)
// leaves the card as it was and makes no aside backup that stays.
TEST_F(MemoryCard, ACopyFailureDuringARestoreLeavesTheCard) {
    const struct {
        const char* what;
        host::testing::FileOp op;
        int error;
        int skip;
    } cases[] = {
        {"a read", host::testing::FileOp::read, EIO, 0},
        {"a write", host::testing::FileOp::write, ENOSPC, 0},
        {"the rename into place", host::testing::FileOp::rename, EACCES, 2},
    };
    make_card();
    const auto before = tree_of(card);
    fs::create_directories(backups / "2025-01-01 10-00-00" / "mc0" / "BASLUS-99001CAREER");
    write_text(backups / "2025-01-01 10-00-00" / "mc0" / "BASLUS-99001CAREER" / "icon.sys", "saved");
    for (const auto& c : cases) {
        host::testing::clear_failures();
        host::testing::inject_failure(c.op, c.error, 1, c.skip);
        std::string message;
        EXPECT_FALSE(restore("2025-01-01 10-00-00", message)) << c.what;
        EXPECT_EQ(message, qor::os_error_text(c.error)) << c.what;
        host::testing::clear_failures();
        EXPECT_EQ(tree_of(card), before) << c.what;
        EXPECT_EQ(names_of(qor::list_backups(paths)), (std::vector<std::string>{"2025-01-01 10-00-00"}))
            << c.what;
        EXPECT_FALSE(fs::exists(root / "saves" / qor::copy_in_progress_name)) << c.what;
    }
}

// A backup killed while it copies lists nothing; the next backup removes the copy it left and succeeds.
TEST_F(MemoryCard, ABackupKilledWhileCopyingListsNothing) {
    fs::create_directories(card / "BIG");
    const std::string megabyte(1 << 20, 'm');
    for (int i = 0; i < 256; ++i)
        write_text(card / "BIG" / ("part" + std::to_string(i)), megabyte);
    const fs::path work = root / "saves" / qor::copy_in_progress_name;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string message;
        qor::back_up_card(paths, message);
        ::_exit(0);
    }
    const auto started = std::chrono::steady_clock::now();
    while (!fs::exists(work / "mc0" / "BIG" / "part3") && std::chrono::steady_clock::now() - started < 20s)
        std::this_thread::sleep_for(1ms);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the backup ended before it was killed";
    EXPECT_TRUE(qor::list_backups(paths).empty());
    EXPECT_TRUE(fs::exists(work));

    fs::remove_all(card / "BIG");
    make_card();
    std::string message;
    ASSERT_TRUE(back_up(message)) << message;
    EXPECT_EQ(tree_of(backups / name_at(fixed_now) / "mc0"), tree_of(card));
    EXPECT_FALSE(fs::exists(work));
}

// A link in the card to a folder outside is neither followed nor copied, by a backup or a restore; the
// folder outside stays as it was.
TEST_F(MemoryCard, LinksInTheCardAreNeitherFollowedNorCopied) {
    make_card();
    fs::create_directories(root / "outside");
    write_text(root / "outside" / "secret", "not a save");
    fs::create_directory_symlink(root / "outside", card / "BASLUS-99001CAREER" / "escape");
    fs::create_symlink(root / "outside" / "secret", card / "file link");
    std::string message;
    ASSERT_TRUE(back_up(message)) << message;
    const fs::path copy = backups / name_at(fixed_now) / "mc0";
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "BASLUS-99001CAREER" / "escape")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "file link")));
    EXPECT_EQ(read_text(copy / "BASLUS-99001CAREER" / "icon.sys"), "old icon");

    qor::testing::use_wall_clock([] { return fixed_now + 1; });
    ASSERT_TRUE(restore(name_at(fixed_now), message)) << message;
    EXPECT_EQ(tree_of(root / "outside"), (std::map<std::string, std::string>{{"secret", "not a save"}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(card / "BASLUS-99001CAREER" / "escape")));
}

// The actions: 40 backs up with a toast and re-reads the lists; a first press on a backup row arms it and
// restores nothing, a press on another row arms that one, the second press on the same row restores.
TEST_F(MemoryCard, ActionsBackUpAndRestoreOnTheSecondPress) {
    qor::LauncherState& s = qor::launcher_state();
    s.paths = paths;
    make_card("current");
    make_backup("2025-01-01 10-00-00", "older");
    make_backup("2025-02-01 10-00-00", "newer");
    qor::run_action(40);
    EXPECT_EQ(s.toast_text, "Backup saved: " + name_at(fixed_now));
    ASSERT_EQ(s.backups.size(), 3u) << "the lists are read again";
    EXPECT_EQ(s.card_saves.size(), 2u);

    qor::testing::use_wall_clock([] { return fixed_now + 5; });
    qor::run_action(502); // 2025-01-01
    EXPECT_EQ(s.armed_backup, 502);
    qor::run_action(501); // another row arms that one instead
    EXPECT_EQ(s.armed_backup, 501);
    qor::run_action(502);
    EXPECT_EQ(s.armed_backup, 502);
    EXPECT_EQ(read_text(card / "BASLUS-99001SETTINGS" / "settings"), "current settings");
    qor::run_action(502);
    EXPECT_EQ(s.armed_backup, -1);
    EXPECT_EQ(s.toast_text, "Restored the backup of 2025-01-01 10-00-00");
    EXPECT_EQ(read_text(card / "BASLUS-99001CAREER" / "icon.sys"), "older");
    EXPECT_EQ(s.backups.front().name, name_at(fixed_now + 5) + " (before restoring)");
}

// Only 9 saves and 10 backups are drawn: twelve of each paint the same frame as the first 9 and 10, and
// only 10 backup rows can be chosen. The page with one row armed is kept for review.
TEST_F(MemoryCard, ThePageDrawsNineSavesAndTenBackups) {
    qor::start_drawing_kit();
    qor::LauncherState& s = qor::launcher_state();
    qor::testing::use_screenshot_size();
    s.page = qor::page_memory_card;
    s.focus_in_nav = false;
    for (int i = 0; i < 12; ++i) {
        s.card_saves.push_back({"BASLUS-99001SAVE" + std::to_string(i), 8192u * static_cast<unsigned>(i + 1),
                                fixed_now - 3600 * i});
        s.backups.push_back({name_at(fixed_now - 86400 * i), 40960, fixed_now - 86400 * i});
    }
    s.focus_id = 501;
    s.armed_backup = 501;
    const std::vector<std::uint32_t> all = qor::testing::frame_pixels();
    int backup_rows = 0;
    for (const qor::FocusItem& item : s.focus_items)
        backup_rows += item.id >= 500 && item.id < 600;
    EXPECT_EQ(backup_rows, 10);
    EXPECT_TRUE(qor::testing::paint_for_review("saves-armed"));
    s.card_saves.resize(9);
    s.backups.resize(10);
    EXPECT_TRUE(all == qor::testing::frame_pixels())
        << "rows beyond the ninth save or the tenth backup were drawn";
    s.card_saves.resize(8);
    EXPECT_FALSE(all == qor::testing::frame_pixels()) << "the ninth save is drawn";
}

// A card folder that is a link to a folder elsewhere stays a link: the restore goes where it leads, and
// the card it replaced is a plain backup that can be restored in turn.
TEST_F(MemoryCard, ACardThatIsALinkIsRestoredWhereItLeads) {
    const fs::path elsewhere = root / "elsewhere" / "card";
    fs::create_directories(root / "saves");
    fs::create_directories(elsewhere / "BASLUS-99001CAREER");
    write_text(elsewhere / "BASLUS-99001CAREER" / "icon.sys", "linked card");
    fs::create_directory_symlink(elsewhere, card);
    make_backup("2025-01-01 10-00-00", "saved");
    std::string message;
    ASSERT_TRUE(restore("2025-01-01 10-00-00", message)) << message;
    EXPECT_TRUE(fs::is_symlink(card));
    EXPECT_EQ(read_text(elsewhere / "BASLUS-99001CAREER" / "icon.sys"), "saved");
    const std::string aside = name_at(fixed_now) + " (before restoring)";
    EXPECT_FALSE(fs::is_symlink(backups / aside / "mc0"));
    ASSERT_TRUE(restore(aside, message)) << message;
    EXPECT_EQ(read_text(elsewhere / "BASLUS-99001CAREER" / "icon.sys"), "linked card");
}

// A copy folder left by a killed launcher is removed before a restore copies, so nothing of it reaches
// the card.
TEST_F(MemoryCard, ARestoreRemovesACopyLeftByAKilledLauncher) {
    make_backup("2025-01-01 10-00-00", "saved");
    const fs::path work = root / "saves" / qor::copy_in_progress_name;
    fs::create_directories(work / "mc0" / "STALE");
    write_text(work / "mc0" / "STALE" / "half", "from a killed copy");
    std::string message;
    ASSERT_TRUE(restore("2025-01-01 10-00-00", message)) << message;
    EXPECT_EQ(tree_of(card), tree_of(backups / "2025-01-01 10-00-00" / "mc0"));
    EXPECT_FALSE(fs::exists(work));
}
