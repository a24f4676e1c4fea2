// What the card's server keeps safe: nothing outside the card reached by a path or a link, failures of
// the host answered without changing anything, and saves of a run that ended unfinished put back.
#include "native/iop/tests/card_test_folder.h"

#include <algorithm>
#include <functional>

namespace {

using namespace qor;
using namespace qor::testing;
using host::testing::FileOp;

// Everything below the temporary root but the saves folder.
std::map<std::string, std::string> outside_of_saves(const fs::path& root) {
    std::map<std::string, std::string> items = tree_of(root);
    // Drops "saves" itself and the names that begin with "saves/". The slash matters: a stray
    // sibling such as "saves2" stays in the map and would be noticed.
    std::erase_if(
        items, [](const auto& item) { return item.first == "saves" || item.first.rfind("saves/", 0) == 0; });
    return items;
}

// Gives back what run prints on standard output; standard error is not captured. GoogleTest allows
// one such capture at a time, so run must not start its own.
std::string captured_run(const std::function<void()>& run) {
    ::testing::internal::CaptureStdout();
    run();
    return ::testing::internal::GetCapturedStdout();
}

using CardConfinement = CardTest;

// Each path is used for a whole life of a file and, with "_d" added, of a folder: made, listed,
// used and removed. The card and its surroundings must then be as they were before the case, so no
// case can lean on what another left.
TEST_F(CardConfinement, GamePathsNeverLeaveTheCard) {
    put_file(root / "x", "outside x");
    put_file(root / "b", "outside b");
    put_file(root / "saves" / "x", "saves x");
    fs::create_directories(root / "elsewhere");
    // The cases ending in D/E/F and D/E/G need these parents. The two folders are also all that
    // the card may hold after each case.
    ASSERT_EQ(mc.open("/D", 0x40), 0);
    ASSERT_EQ(mc.open("/D/E", 0x40), 0);
    const auto outside = outside_of_saves(root);
    // The outside map leaves out the whole saves folder, so this file, which a path climbing out
    // of the card could reach, is compared separately.
    const auto saves_x = file_text(saves / "x");
    using V = std::vector<std::string>;
    struct Case {
        std::string path;
        V where; // the card folder and name the path stands for; empty when it cannot be made
    };
    // Percent signs from the game are ordinary name bytes: "%2E%2E" is a file of that name and is
    // not turned into "..". The 300 letters of the last case exceed the 255 bytes that common host
    // file systems allow for a name.
    const Case cases[] = {
        {"../../x", {"x"}},
        {"/..\\..\\x", {"x"}},
        {"a/./../../b", {"b"}},
        {"\\\\x", {"x"}},
        {"/%2E%2E", {"%2E%2E"}},
        {"..%2F..%2Fx", {"..%2F..%2Fx"}},
        {"/A:B", {"A:B"}},
        {"/A*B", {"A*B"}},
        {"/A|B", {"A|B"}},
        {"/A<B", {"A<B"}},
        {"/A\x01"
         "B",
         {"A\x01"
          "B"}},
        {"/\xE9t\xC3\xA9\xFF", {"\xE9t\xC3\xA9\xFF"}},
        {"/D//E/./F", {"D", "E", "F"}},
        {"/D/../../../D/E/G", {"D", "E", "G"}},
        {"/" + std::string(300, 'N'), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::int32_t fd = mc.open(c.path, 0x200);
        const std::int32_t made = mc.open(c.path + "_d", 0x40);
        if (c.where.empty()) {
            EXPECT_LT(fd, 0);
            EXPECT_LT(made, 0);
            EXPECT_EQ(mc.change_directory(c.path + "_d"), -4);
            EXPECT_EQ(mc.remove(c.path), -4);
        } else {
            ASSERT_GT(fd, 0);
            EXPECT_EQ(mc.write(fd, "saved"), 5);
            EXPECT_EQ(mc.close(fd), 0);
            EXPECT_EQ(made, 0);
            std::string folder;
            for (std::size_t i = 0; i + 1 < c.where.size(); ++i)
                folder += "/" + c.where[i];
            const std::vector<std::string> names = mc.list(folder + "/*", 64);
            EXPECT_NE(std::find(names.begin(), names.end(), c.where.back()), names.end());
            EXPECT_NE(std::find(names.begin(), names.end(), c.where.back() + "_d"), names.end());
            // For "/A*B" the star matches the star in the name itself, while the folder "A*B_d" is
            // left out because it does not end in B.
            EXPECT_EQ(mc.list(c.path, 64), V{c.where.back()}); // the name itself as a pattern
            EXPECT_EQ(mc.change_directory(c.path + "_d"), 0);
            // The pattern has no folder, so it shows that the change of directory took effect: the
            // new folder is empty and lists just its two dot entries.
            EXPECT_EQ(mc.list("*", 4), (V{".", ".."}));
            // Back to the top, so that the relative paths in the table do not start from the
            // folder that is about to be removed.
            EXPECT_EQ(mc.change_directory("/"), 0);
            const std::int32_t again = mc.open(c.path, 0);
            EXPECT_EQ(mc.read(again, 16), "saved");
            mc.close(again);
            EXPECT_EQ(mc.remove(c.path), 0);
            EXPECT_EQ(mc.remove(c.path + "_d"), 0);
            EXPECT_EQ(mc.open(c.path, 0), -4);
        }
        EXPECT_EQ(outside_of_saves(root), outside);
        EXPECT_EQ(file_text(saves / "x"), saves_x);
        EXPECT_EQ(tree_of(card),
                  (std::map<std::string, std::string>{{"D", "<folder>"}, {"D/E", "<folder>"}}));
    }
}

TEST_F(CardConfinement, LinksInsideTheCardAreNeverFollowed) {
    put_file(root / "secret" / "s", "secret");
    put_file(root / "target", "target");
    fs::create_directory_symlink(root / "secret", card / "LDIR");
    fs::create_symlink(root / "target", card / "LFILE");
    fs::create_directories(card / "REAL");
    // A relative target is resolved from the folder that holds the link. Three steps up from REAL
    // pass the card and the saves folder and reach the root, so the link does lead to an existing
    // file outside.
    fs::create_symlink("../../../target", card / "REAL" / "REL");
    const auto outside = outside_of_saves(root);
    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
        std::int32_t result;
    };
    // Creating or truncating a file where a link stands answers -5. Opening a link without
    // creating, making a folder over it, and going through a folder link all answer -4, as if
    // nothing were there.
    const Case cases[] = {
        {"open a link to a file", [&] { return mc.open("/LFILE", 0); }, -4},
        {"create over it", [&] { return mc.open("/LFILE", 0x200); }, -5},
        {"truncate through it", [&] { return mc.open("/LFILE", 0x600); }, -5},
        {"a relative link", [&] { return mc.open("/REAL/REL", 0x200); }, -5},
        {"open through a folder link", [&] { return mc.open("/LDIR/s", 0); }, -4},
        {"create through it", [&] { return mc.open("/LDIR/new", 0x200); }, -4},
        {"make a folder through it", [&] { return mc.open("/LDIR/new", 0x40); }, -4},
        {"make a folder over a link", [&] { return mc.open("/LFILE", 0x40); }, -4},
        {"change into it", [&] { return mc.change_directory("/LDIR"); }, -4},
        {"list through it",
         [&] {
             // The listing returns names, so the server's own answer is fetched through the
             // pointer to tell a refusal from an empty folder.
             std::int32_t r = 0;
             mc.list("/LDIR/*", 8, false, &r);
             return r;
         },
         -4},
        {"delete through it", [&] { return mc.remove("/LDIR/s"); }, -4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.result) << c.what;
    // Links are left out of listings: the top holds two links and REAL but shows REAL alone, and
    // REAL shows only its dot entries although REL lies in it.
    EXPECT_EQ(mc.list("/*", 8), std::vector<std::string>{"REAL"});
    EXPECT_EQ(mc.list("/REAL/*", 8), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(outside_of_saves(root), outside);
    // Deleting moves the links themselves.
    EXPECT_EQ(mc.remove("/LFILE"), 0);
    EXPECT_EQ(mc.remove("/LDIR"), 0);
    EXPECT_EQ(outside_of_saves(root), outside);
    int moved_links = 0;
    // A link appears in the tree as text beginning with "-> ", and each one found adds 1. Finding
    // both shows that the links themselves were moved, not what they point to.
    for (const auto& [name, text] : tree_of(saves / "_deleted"))
        moved_links += text.rfind("-> ", 0) == 0;
    EXPECT_EQ(moved_links, 2);
}

TEST_F(CardConfinement, TheSavesFolderMayItselfBeALink) {
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "linked");
    // The reset drops what the server holds for the first folder before the root is set to the
    // link.
    reset_memory_card();
    mc_set_root(root / "linked");
    ASSERT_EQ(mc.open("/S", 0x40), 0);
    const std::int32_t fd = mc.open("/S/F", 0x200);
    EXPECT_EQ(mc.write(fd, "kept"), 4);
    EXPECT_EQ(mc.close(fd), 0);
    EXPECT_EQ(mc.list("/S/*", 8), (std::vector<std::string>{".", "..", "F"}));
    // The ban on links holds below the saves folder, not for the folder itself, so the file
    // arrives in the folder behind the link.
    EXPECT_EQ(file_text(root / "elsewhere" / "mc0" / "S" / "F"), "kept");
    EXPECT_EQ(mc.remove("/S/F"), 0);
    EXPECT_EQ(deleted_files(root / "elsewhere").count("S/F"), 1u);
}

using CardFailures = CardTest;

TEST_F(CardFailures, HostFailuresAnswerTheirCodesAndChangeNothing) {
    put_file(card / "S" / "OLD", "old save");
    // Opened before any failure is set, because the write cases need a working descriptor. It
    // stays open through the whole table, and no write to it succeeds there, so OLD keeps its
    // contents.
    std::int32_t open_fd = mc.open("/S/OLD", 0);
    ASSERT_GT(open_fd, 0);
    struct Case {
        const char* what;
        FileOp op;
        std::function<std::int32_t()> call;
        std::int32_t result;
    };
    // The same host operation can fail at different stages. A failing rename stops a write while
    // its copy is still being kept, and stops a delete before the file has moved; both must leave
    // the file as it was.
    const Case cases[] = {
        {"opening a new file", FileOp::create, [&] { return mc.open("/S/NEW", 0x200); }, -5},
        {"opening a file", FileOp::create, [&] { return mc.open("/S/OLD", 0); }, -5},
        {"keeping a copy before truncating", FileOp::write, [&] { return mc.open("/S/OLD", 0x600); }, -5},
        {"flushing the kept copy", FileOp::sync, [&] { return mc.open("/S/OLD", 0x600); }, -5},
        {"keeping a copy before a write", FileOp::write, [&] { return mc.write(open_fd, "new"); }, -5},
        {"renaming the kept copy", FileOp::rename, [&] { return mc.write(open_fd, "new"); }, -5},
        {"making a folder", FileOp::make_folder, [&] { return mc.open("/S/DIR", 0x40); }, -4},
        {"making the deleted folder", FileOp::make_folder, [&] { return mc.remove("/S/OLD"); }, -5},
        {"renaming for a delete", FileOp::rename, [&] { return mc.remove("/S/OLD"); }, -5},
    };
    const auto before = tree_of(card);
    for (const Case& c : cases) {
        host::testing::inject_failure(c.op, EIO);
        EXPECT_EQ(c.call(), c.result) << c.what;
        // Cleared after each call, so that a failure the call did not use up cannot strike the
        // next case.
        host::testing::clear_failures();
        EXPECT_EQ(tree_of(card), before) << c.what;
        // A copy half made when the failure came must not stay behind, or the next start would
        // find remains of a save that never began.
        EXPECT_TRUE(tree_of(saves / "_pending").empty()) << c.what;
        EXPECT_TRUE(deleted_files(saves).empty()) << c.what;
    }
    // A write that fails once its copy is kept answers -5; the next start puts the copy back.
    ASSERT_EQ(mc.write(open_fd, "N"), 1);
    // The write before this one succeeded and so has its copy kept already. This failure therefore
    // strikes the game's own bytes and not the copy.
    host::testing::inject_failure(FileOp::write, EIO);
    EXPECT_EQ(mc.write(open_fd, "more"), -5);
    restart();
    // The "N" that was written successfully is undone too, since the file was neither closed nor
    // flushed after it.
    EXPECT_EQ(file_text(card / "S" / "OLD"), "old save");
}

TEST_F(CardFailures, AcrossFileSystemsADeleteCopiesThenRemoves) {
    put_file(card / "S" / "F", "file");
    fs::create_directories(card / "E");
    for (const char* path : {"/S/F", "/E"}) {
        // EXDEV is the error rename gives when source and target lie on different file systems. It
        // is set again for each path, so the file and the empty folder both take the copying way.
        host::testing::inject_failure(FileOp::rename, EXDEV);
        EXPECT_EQ(mc.remove(path), 0) << path;
    }
    EXPECT_EQ(tree_of(card), (std::map<std::string, std::string>{{"S", "<folder>"}}));
    // The folder E is gone from the card but does not appear here, as this map holds files only.
    EXPECT_EQ(deleted_files(saves), (std::multimap<std::string, std::string>{{"S/F", "file"}}));
}

using CardRecovery = CardTest;

// The server forgets its open files without closing them, as a killed run does.
TEST_F(CardRecovery, AnUnfinishedSaveIsPutBackAtTheNextStart) {
    put_file(card / "S" / "DATA", "earlier contents");
    // Truncating destroys the earlier contents in place, so from here on they exist only in the
    // kept copy.
    const std::int32_t fd = mc.open("/S/DATA", 0x600);
    mc.write(fd, "half of a");
    // This file has no earlier contents to go back to, so the repair must take it off the card
    // instead of restoring it.
    const std::int32_t made = mc.open("/S/NEW", 0x200);
    mc.write(made, "new");
    const std::string log = captured_run([&] { restart(); });
    EXPECT_EQ(file_text(card / "S" / "DATA"), "earlier contents");
    EXPECT_FALSE(fs::exists(card / "S" / "NEW"));
    // The repair throws nothing away: both unfinished files can still be found under _deleted with
    // the bytes they had reached.
    EXPECT_EQ(deleted_files(saves),
              (std::multimap<std::string, std::string>{{"S/DATA", "half of a"}, {"S/NEW", "new"}}));
    EXPECT_TRUE(tree_of(saves / "_pending").empty());
    EXPECT_NE(
        log.find("Memory card: /S/DATA was being written when the last run ended; its earlier contents are "
                 "back (the unfinished file is in " +
                 (saves / "_deleted").string()),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Memory card: /S/NEW was being written"), std::string::npos) << log;
}

// Closing and flushing each complete a save. The kept copy goes at that moment, which is why
// _pending is empty before the restart even though B is still open, and the restart then has
// nothing to put back.
TEST_F(CardRecovery, ClosedAndFlushedFilesStayAsWritten) {
    put_file(card / "S" / "A", "a");
    put_file(card / "S" / "B", "b");
    const std::int32_t a = mc.open("/S/A", 0);
    const std::int32_t b = mc.open("/S/B", 0);
    mc.write(a, "A!");
    mc.close(a);
    mc.write(b, "B!");
    mc.flush(b);
    EXPECT_TRUE(tree_of(saves / "_pending").empty());
    restart();
    EXPECT_EQ(file_text(card / "S" / "A"), "A!");
    EXPECT_EQ(file_text(card / "S" / "B"), "B!");
    EXPECT_TRUE(deleted_files(saves).empty());
}

TEST_F(CardRecovery, AReplacedFileIsLeftAloneAndOddKeptCopiesAreNeverUsed) {
    put_file(card / "S" / "DATA", "earlier");
    const std::int32_t fd = mc.open("/S/DATA", 0x600);
    mc.write(fd, "unfinished");
    // Forgets the open file without starting the repair, which leaves time to change the folder
    // first; setting the root further down does the repair.
    reset_memory_card();
    // A backup restored before the next start puts another file in its place.
    put_file(card / "S" / "DATA.new", "restored backup");
    // Renaming over DATA puts a different file at the same path. The notes carry a device and an
    // inode number, which can tell the file that was being written from one that took its place.
    fs::rename(card / "S" / "DATA.new", card / "S" / "DATA");
    // A copy without its note, and one whose note names a copy that is not there.
    put_file(saves / "_pending" / "7.data", "copy never noted");
    put_file(saves / "_pending" / "8.data.tmp", "half a copy");
    put_file(card / "S" / "OTHER", ""); // what an open that made the file leaves

    // The note claims a kept copy, but no 9.data lies beside it. Without the copy there is nothing
    // to restore, and OTHER must stay on the card.
    put_file(saves / "_pending" / "9.note", "path\tS/OTHER\ndevice\t0\ninode\t0\nkept\t1\n");
    put_file(saves / "_pending" / "10.note", "no note at all");
    mc_set_root(saves);
    EXPECT_EQ(file_text(card / "S" / "DATA"), "restored backup");
    EXPECT_TRUE(fs::is_regular_file(card / "S" / "OTHER"));
    // Unusable leftovers are cleared as well, so that later starts do not meet them again.
    EXPECT_TRUE(tree_of(saves / "_pending").empty());
    // The earlier contents are not written over the restored backup but put under _deleted, where
    // they can still be found. The stray copies 7 and 8 do not turn up there.
    EXPECT_EQ(deleted_files(saves), (std::multimap<std::string, std::string>{{"S/DATA", "earlier"}}));
}

} // namespace
