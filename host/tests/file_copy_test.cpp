/*
 * Runs a table of named rules about copying, moving and renaming against real files. Each case
 * gets an empty folder of its own, builds its files there, calls one of the host functions, which
 * return 0 or an errno value, and then checks what is on disk, including leftover temporary files.
 * Failures that are hard to provoke, such as a full disk or a move across file systems, are
 * injected through test hooks. Those hooks are state shared by the cases, so the loop at the end
 * clears them before each case and once more after the last.
 */
#include "host/file_copy.h"

#include "host/file.h"
#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using host::testing::FileOp;

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next call looks at it. An existing file is truncated.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every entry below a folder (links not followed): relative path -> contents, "->target" for a link,
// "/" for a folder.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Worked out from the path text alone, so a link keeps its own name and is not resolved to
        // its target.
        const std::string name = it->path().lexically_relative(root).string();
        // Must come before the folder test, because is_directory follows links: a link to a folder
        // would otherwise be recorded as a folder.
        if (it->is_symlink())
            tree[name] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[name] = "/";
        else
            tree[name] = read_text(it->path());
    }
    return tree;
}

// Files in the folder whose names are not in the list (the temporary files a copy left behind).
std::vector<std::string> strays(const fs::path& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> found;
    // Looks only at names directly in the folder. An expected name that is missing is not
    // reported, so cases check for that separately.
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            found.push_back(name);
    }
    return found;
}

// The bytes shift by one from each 4096-byte block to the next: offset 0 holds 0 and offset 4096
// holds 1. Blocks less than 1 MiB apart therefore differ, and a block that is lost, repeated or
// misplaced shows in the comparison.
std::string big_contents() {
    std::string text(2'500'000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 + i / 4096);
    return text;
}

void make_card_folder(const fs::path& card) {
    fs::create_directories(card / "BESLUS-99001" / "sub");
    write_text(card / "BESLUS-99001" / "icon.sys", "icon");
    write_text(card / "BESLUS-99001" / "sub" / "data", std::string(5000, 'd'));
    write_text(card / "top.bin", "top");
    // The target is relative and does not exist in these cases. A copy has to carry the link over
    // as text, since following it would find nothing.
    fs::create_symlink("../outside", card / "link");
}

// The rule text is also the trace printed when a check inside the case fails.
struct Case {
    const char* rule;
    std::function<void(const fs::path& dir)> run;
};

const Case cases[] = {
    {"a copy reports rising progress up to the file's size and arrives whole",
     [](const fs::path& dir) {
         const std::string contents = big_contents();
         write_text(dir / "from", contents);
         std::vector<std::uint64_t> seen;
         EXPECT_EQ(host::copy_file(dir / "from", dir / "to",
                                   [&](std::uint64_t bytes) {
                                       seen.push_back(bytes);
                                       return true;
                                   }),
                   0);
         // With fewer than two reports the check for rising values below would pass without
         // proving anything.
         ASSERT_GE(seen.size(), 2u);
         // Sorted with no equal neighbours means strictly rising: 1, 1, 2 is sorted but fails the
         // second half.
         EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) &&
                     std::adjacent_find(seen.begin(), seen.end()) == seen.end());
         EXPECT_EQ(seen.back(), contents.size());
         EXPECT_EQ(read_text(dir / "to"), contents);
         EXPECT_EQ(strays(dir, {"from", "to"}), std::vector<std::string>{});
     }},
    {"a copy cancelled half-way leaves neither the target nor its temporary file",
     [](const fs::path& dir) {
         const std::string contents = big_contents();
         write_text(dir / "from", contents);
         // The callback returns false once 1,250,000 of the 2,500,000 bytes are reached, and that
         // answer cancels the copy.
         EXPECT_EQ(host::copy_file(dir / "from", dir / "to",
                                   [&](std::uint64_t bytes) { return bytes < contents.size() / 2; }),
                   ECANCELED);
         EXPECT_EQ(strays(dir, {"from"}), std::vector<std::string>{});
     }},
    {"a source that is a link is not followed",
     [](const fs::path& dir) {
         write_text(dir / "real", "real");
         fs::create_symlink(dir / "real", dir / "from");
         // The error concerns the link itself: its target exists and is readable, so following it
         // would have succeeded.
         EXPECT_EQ(host::copy_file(dir / "from", dir / "to"), ELOOP);
         EXPECT_FALSE(fs::exists(dir / "to"));
     }},
    {"a target that is a link is replaced, not written through",
     [](const fs::path& dir) {
         write_text(dir / "from", "new");
         write_text(dir / "victim", "victim");
         // Opening this name for writing would follow the link and overwrite the victim. The copy
         // must put a new regular file in the link's place.
         fs::create_symlink(dir / "victim", dir / "to");
         EXPECT_EQ(host::copy_file(dir / "from", dir / "to"), 0);
         EXPECT_EQ(read_text(dir / "victim"), "victim");
         EXPECT_FALSE(fs::is_symlink(dir / "to"));
         EXPECT_EQ(read_text(dir / "to"), "new");
     }},
    {"read, write and sync failures keep an existing target intact",
     [](const fs::path& dir) {
         write_text(dir / "from", big_contents());
         write_text(dir / "to", "old");
         // The three failures strike at different stages of one copy. The old target has to
         // survive each of them, which is also why it is written only once, before the loop.
         for (auto [op, error] :
              {std::pair{FileOp::read, EIO}, {FileOp::write, ENOSPC}, {FileOp::sync, EIO}}) {
             host::testing::inject_failure(op, error);
             EXPECT_EQ(host::copy_file(dir / "from", dir / "to"), error);
             EXPECT_EQ(read_text(dir / "to"), "old");
             EXPECT_EQ(strays(dir, {"from", "to"}), std::vector<std::string>{});
             // Cleared in each round so that the next one fails at its own stage only.
             host::testing::clear_failures();
         }
     }},
    {"a folder whose rename fails across file systems arrives whole by copy and its source is gone",
     [](const fs::path& dir) {
         make_card_folder(dir / "mc0");
         // Taken before the move, because a successful move leaves no source to compare with.
         const auto before = tree_of(dir / "mc0");
         fs::create_directories(dir / "backups");
         // EXDEV is what rename reports between file systems. Injecting it forces the copying path
         // although both folders lie on the same one.
         host::testing::inject_failure(FileOp::rename, EXDEV);
         EXPECT_EQ(host::move_no_replace(dir / "mc0", dir / "backups" / "mc0"), 0);
         EXPECT_EQ(tree_of(dir / "backups" / "mc0"), before);
         EXPECT_FALSE(fs::exists(dir / "mc0"));
         EXPECT_EQ(strays(dir / "backups", {"mc0"}), std::vector<std::string>{});
     }},
    {"a move onto an existing empty folder is refused",
     [](const fs::path& dir) {
         make_card_folder(dir / "mc0");
         fs::create_directories(dir / "taken");
         // A plain POSIX rename silently replaces an empty folder, so this is the target that a
         // move relying on rename alone would take over.
         EXPECT_EQ(host::move_no_replace(dir / "mc0", dir / "taken"), EEXIST);
         EXPECT_TRUE(fs::is_empty(dir / "taken"));
         EXPECT_TRUE(fs::exists(dir / "mc0" / "top.bin"));
         host::testing::inject_failure(FileOp::rename, EXDEV);
         EXPECT_EQ(host::move_no_replace(dir / "mc0", dir / "taken"), EEXIST) << "also by copy";
         EXPECT_TRUE(fs::exists(dir / "mc0" / "top.bin"));
     }},
    {"a file or a link moved across file systems arrives as it was and its source is gone",
     [](const fs::path& dir) {
         write_text(dir / "save", "save data");
         write_text(dir / "victim", "victim");
         fs::create_symlink(dir / "victim", dir / "link");
         fs::create_directories(dir / "deleted");
         for (const char* name : {"save", "link"}) {
             host::testing::inject_failure(FileOp::rename, EXDEV);
             EXPECT_EQ(host::move_no_replace(dir / name, dir / "deleted" / name), 0) << name;
             // symlink_status looks at the name itself, where a plain exists would answer for
             // whatever the link points to.
             EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
         }
         EXPECT_EQ(tree_of(dir / "deleted"),
                   (std::map<std::string, std::string>{{"save", "save data"},
                                                       {"link", "->" + (dir / "victim").string()}}));
         // Removing the moved link's source must delete the link and not the file behind it.
         EXPECT_EQ(read_text(dir / "victim"), "victim");
     }},
    {"a move onto an existing file or link is refused, by rename and by copy",
     [](const fs::path& dir) {
         write_text(dir / "from", "new");
         write_text(dir / "taken", "old");
         // A dangling link counts as missing for checks that follow links, yet its name is taken.
         // A move that used such a check would replace it.
         fs::create_symlink(dir / "nowhere", dir / "dangling");
         for (const char* target : {"taken", "dangling"}) {
             // False tries the rename and true the copy, so the two targets give four refusals.
             for (bool across : {false, true}) {
                 if (across)
                     host::testing::inject_failure(FileOp::rename, EXDEV);
                 EXPECT_EQ(host::move_no_replace(dir / "from", dir / target), EEXIST) << target << across;
                 host::testing::clear_failures();
             }
         }
         EXPECT_EQ(read_text(dir / "from"), "new");
         EXPECT_EQ(read_text(dir / "taken"), "old");
         EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
         // Writing through the dangling link would have created this file.
         EXPECT_FALSE(fs::exists(dir / "nowhere"));
         EXPECT_EQ(strays(dir, {"from", "taken", "dangling"}), std::vector<std::string>{});
     }},
    {"a folder copy lands whole and leaves its source",
     [](const fs::path& dir) {
         make_card_folder(dir / "mc0");
         EXPECT_EQ(host::copy_folder(dir / "mc0", dir / "copy"), 0);
         EXPECT_EQ(tree_of(dir / "copy"), tree_of(dir / "mc0"));
         // The second copy finds its target taken and is refused, not merged into the existing
         // folder.
         EXPECT_EQ(host::copy_folder(dir / "mc0", dir / "copy"), EEXIST);
     }},
    {"a failed folder copy leaves no partial folder",
     [](const fs::path& dir) {
         make_card_folder(dir / "mc0");
         host::testing::inject_failure(FileOp::write, ENOSPC);
         EXPECT_EQ(host::copy_folder(dir / "mc0", dir / "copy"), ENOSPC);
         EXPECT_EQ(strays(dir, {"mc0"}), std::vector<std::string>{});
     }},
    {"a rename that never replaces refuses an existing file and moves onto a free name, also where the file "
     "system has no RENAME_NOREPLACE (the file takes its name as a link)",
     [](const fs::path& root) {
         for (const bool without : {false, true}) {
             // Each round has its own folder, so the name c is free again in the second one.
             const fs::path dir = root / (without ? "without" : "with");
             fs::create_directories(dir);
             host::testing::rename_without_noreplace(without);
             write_text(dir / "a", "a");
             write_text(dir / "b", "b");
             EXPECT_EQ(host::rename_no_replace(dir / "a", dir / "b"), EEXIST);
             EXPECT_EQ(read_text(dir / "a"), "a");
             EXPECT_EQ(read_text(dir / "b"), "b");
             EXPECT_EQ(host::rename_no_replace(dir / "a", dir / "c"), 0);
             EXPECT_EQ(read_text(dir / "c"), "a");
             EXPECT_FALSE(fs::exists(dir / "a"));
             // When the file takes its new name as a link, it has two names for a moment. A count
             // of 1 shows that the old one was removed.
             EXPECT_EQ(fs::hard_link_count(dir / "c"), 1u);
             // Set back in each round so that later cases do not inherit it.
             host::testing::rename_without_noreplace(false);
         }
     }},
};

} // namespace

TEST(FileCopy, CopiesAndMovesNeverLoseData) {
    const fs::path root = host::testing::fresh_temp_folder("file_copy");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Numbered folders keep what one case leaves behind out of the next case's search for
        // strays.
        const fs::path dir = root / std::to_string(n++);
        fs::create_directories(dir);
        // Some cases return with a failure still injected, such as the folder move across file
        // systems, so the clearing can't be left to them.
        host::testing::clear_failures();
        // A failed ASSERT inside a case returns from that case alone, and the loop goes on with
        // the next.
        c.run(dir);
    }
    host::testing::clear_failures();
    fs::remove_all(root);
}
