/*
 * Runs the copy and verify job bodies directly on the test's thread and compares the message each
 * ends with, where an empty one means success. A copy writes to a separate copy folder beside the
 * destination, and a verify that is given a target moves that folder into place once every row of
 * the expected table matches. The tests follow both halves through read-only files, injected
 * errors, cancels and a killed process, and check that the disc folder in use survives every
 * failure. The last one covers what the launcher stores and shows when a verify ends.
 */
#include "launcher/disc_jobs.h"

#include "data/expected_disc.h"
#include "data/tests/fixture_disc.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/tests/temp_folder.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using host::testing::FileOp;
using qor::testing::read_text;
using qor::testing::write_text;

class DiscJobs : public ::testing::Test {
protected:
    void SetUp() override {
        base = host::testing::fresh_temp_folder("launcher_disc_jobs");
        source = base / "drive";
        destination = base / "disc";
        qor::expected_disc(); // read once, before the reads that the cases fail
        host::testing::clear_failures();
    }
    void TearDown() override {
        host::testing::clear_failures();
        std::error_code ec;
        // Some tests leave read-only folders, and remove_all cannot delete entries inside a folder
        // without write permission. The iterator enters a folder only on the next increment, so
        // the rights added here are in force before its contents are listed.
        for (auto it = fs::recursive_directory_iterator(base, ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base);
    }
    // Runs a job body on this thread with a fresh record; the message it finished with.
    std::string run(const std::function<void(qor::JobState&, const qor::JobPoster&)>& body,
                    bool cancelled = false) {
        // Verify bodies go through here too, so their record also carries kind_copy; no test that
        // uses run() looks at the kind.
        qor::start_job(job, qor::kind_copy);
        // Set between the start and the body, so a cancelled job finds the request already there
        // and the result does not depend on timing.
        job.cancel = cancelled;
        int posts = 0;
        body(job, [&](std::int32_t) { ++posts; });
        // A body must post exactly once and have marked the job as ended by the time it returns,
        // whether it succeeded, failed or was cancelled.
        EXPECT_EQ(posts, 1);
        EXPECT_FALSE(job.running);
        return qor::job_message(job);
    }
    std::string copy(const fs::path& source, const fs::path& destination, bool cancelled = false) {
        return run(
            [&](qor::JobState& j, const qor::JobPoster& p) { qor::job_copy_disc(j, source, destination, p); },
            cancelled);
    }
    // With an empty target the folder is only checked; with a target it also replaces that folder
    // on success. The job takes the target before the table, unlike this helper, and both paths
    // have the same type, so swapped paths would still compile.
    std::string verify(const fs::path& folder, const qor::ExpectedDisc& disc, const fs::path& target = {},
                       bool cancelled = false) {
        return run([&](qor::JobState& j,
                       const qor::JobPoster& p) { qor::job_verify_disc(j, folder, target, disc, p); },
                   cancelled);
    }
    // A source with one large file, and a disc folder in use from before.
    void big_source_and_old_disc(std::size_t size) {
        // The old folder holds a single known file, so comparing the whole tree afterwards shows
        // any change to it.
        fs::create_directories(source);
        write_text(source / "BIG.BIN", std::string(size, 'b'));
        fs::create_directories(destination);
        write_text(destination / "SYSTEM.CNF", "old");
    }
    fs::path base;
    fs::path source, destination;
    qor::JobState job;
};

// Looks at the owner's permission bit and does not try to write, so the answer is right even for
// root, who may write to read-only files.
bool writable(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// The files of a tree, relative, with their contents.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // Folders do not appear, so an empty one goes unnoticed in a comparison. The map is sorted,
    // which makes the order of the directory listing irrelevant.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = read_text(e.path());
    return files;
}

TEST_F(DiscJobs, CopiesTheTreeIntoTheCopyFolder) {
    fs::create_directories(source / "KVXQOR" / "IRX243");
    write_text(source / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_990.01;1\n");
    write_text(source / "KVXQOR" / "IRX243" / "PADMAN.IRX", std::string(300000, 'p'));
    // The two Windows system folders are left out of the copy. The lower-case folder made below is
    // kept, so the names are matched with their case.
    fs::create_directories(source / "System Volume Information");
    write_text(source / "System Volume Information" / "IndexerVolumeGuid", "x");
    fs::create_directories(source / "$RECYCLE.BIN");
    write_text(source / "$RECYCLE.BIN" / "desktop.ini", "x");
    fs::create_directories(source / "system volume information");
    write_text(source / "system volume information" / "KEEP", "kept");
    write_text(base / "outside", "secret");
    // A link that leads out of the source must not be copied. The one made next stays inside it,
    // and is expected to arrive with the contents of SYSTEM.CNF.
    fs::create_symlink(base / "outside", source / "LINK_OUT");
    fs::create_symlink("SYSTEM.CNF", source / "LINK_IN");
    // As from a disc: files and folders read-only.
    for (const fs::path& p : {source / "SYSTEM.CNF", source / "KVXQOR" / "IRX243" / "PADMAN.IRX"})
        fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Done last, since no file can be created in the folder once its write bit is gone. The copy
    // must come out writable all the same, as the checks below require.
    fs::permissions(source / "KVXQOR" / "IRX243", fs::perms::owner_read | fs::perms::owner_exec);

    const fs::path temp = qor::disc_copy_folder(destination);
    EXPECT_EQ(temp, base / "disc.part");
    // A leftover of an earlier copy; it would end up in the disc folder if the new copy were
    // merged into it.
    fs::create_directories(temp / "STALE");
    EXPECT_EQ(copy(source, destination), "");
    const std::map<std::string, std::string> expected = {
        {"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_990.01;1\n"},
        {"LINK_IN", "BOOT2 = cdrom0:\\SLUS_990.01;1\n"},
        {"KVXQOR/IRX243/PADMAN.IRX", std::string(300000, 'p')},
        {"system volume information/KEEP", "kept"},
    };
    EXPECT_EQ(tree_of(temp), expected);
    EXPECT_FALSE(fs::exists(temp / "STALE")) << "the copy folder is emptied first";
    EXPECT_FALSE(fs::exists(destination)) << "only a verify puts the copy in place";
    EXPECT_TRUE(writable(temp / "SYSTEM.CNF"));
    EXPECT_TRUE(writable(temp / "KVXQOR" / "IRX243" / "PADMAN.IRX"));
    EXPECT_TRUE(writable(temp / "KVXQOR" / "IRX243"));
    EXPECT_EQ(job.progress, 1.0);
    EXPECT_EQ(job.bytes_done, job.bytes_total);
    // 300064 bytes: PADMAN.IRX, 30 for SYSTEM.CNF, 30 more for LINK_IN, which counts as a file of
    // its own, and 4 for KEEP. The skipped folders and LINK_OUT are not in the total.
    EXPECT_EQ(job.bytes_total, 300000 + 2 * 30 + 4);
}

TEST_F(DiscJobs, FailedCopiesLeaveNoCopyFolder) {
    const fs::path empty = base / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(copy(empty, destination), "Nothing could be read from " + empty.string() + ".");
    EXPECT_FALSE(fs::exists(qor::disc_copy_folder(destination)));

    fs::create_directories(source / "KVXQOR");
    write_text(source / "SYSTEM.CNF", "x");
    // Listing the source itself fails, so the message names the whole folder, by its canonical
    // path. Error 5 is EIO.
    host::testing::inject_failure(FileOp::list_open, EIO);
    const std::string listing = copy(source, destination);
    EXPECT_EQ(listing, "Copying " + fs::canonical(source).string() +
                           " failed (error 5). Is the disc clean, and is there enough free space?");
    EXPECT_FALSE(fs::exists(qor::disc_copy_folder(destination)));

    // SYSTEM.CNF is the only file in the source, so the first write belongs to it and the message
    // gives its relative name. Error 28 is ENOSPC.
    host::testing::inject_failure(FileOp::write, ENOSPC);
    EXPECT_EQ(copy(source, destination),
              "Copying SYSTEM.CNF failed (error 28). Is the disc clean, and is there enough free space?");
    EXPECT_FALSE(fs::exists(qor::disc_copy_folder(destination)));
}

// A cancel in the middle of a large file: the copy folder goes, the disc folder in use stays as it was.
TEST_F(DiscJobs, CancelKeepsThePreviousDiscFolder) {
    // 20 MiB in one file.
    big_source_and_old_disc(20 << 20);
    EXPECT_EQ(copy(source, destination, true), "Copy cancelled.");
    EXPECT_FALSE(fs::exists(qor::disc_copy_folder(destination)));
    EXPECT_EQ(tree_of(destination), (std::map<std::string, std::string>{{"SYSTEM.CNF", "old"}}));
}

// A copy killed mid-file leaves the disc folder in use untouched.
TEST_F(DiscJobs, KilledCopyKeepsThePreviousDiscFolder) {
    // 256 MiB, so that the copy is still busy when the parent sees its first bytes and kills it.
    big_source_and_old_disc(256 << 20);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not leave this block by returning: it would run TearDown and delete the
    // folder that the parent is still checking. _exit also skips the exit handlers and buffers
    // inherited from the parent.
    if (child == 0) {
        qor::JobState own;
        qor::start_job(own, qor::kind_copy);
        // The poster is empty, as nobody in the child waits for the end of the job.
        qor::job_copy_disc(own, source, destination, {});
        ::_exit(0);
    }
    // Killed once the copy has begun to write.
    const auto writing = [&] {
        // The copy folder may not exist yet, or may change while it is being listed; an error from
        // the iterator just means "not yet" and the loop below asks again.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(qor::disc_copy_folder(destination), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && it->file_size(ec) > 0)
                return true;
        return false;
    };
    const auto started = std::chrono::steady_clock::now();
    // Gives up after 20 seconds. The child is killed in either case, so it cannot outlive the
    // test.
    while (!writing() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGKILL);
    // Waiting for the child ensures that it has stopped writing before the tree is compared and
    // removed.
    int status = 0;
    ::waitpid(child, &status, 0);
    // False if the child reached its _exit(0), in which case the test would have proved nothing
    // about a killed copy.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the copy ended before it was killed";
    EXPECT_EQ(tree_of(destination), (std::map<std::string, std::string>{{"SYSTEM.CNF", "old"}}));
}

void truncate_to(const fs::path& path, std::uint64_t size) {
    fs::resize_file(path, size);
}

// The shipped table carries no digests: rows are checked by their size, every row is required.
TEST_F(DiscJobs, VerifyWithTheShippedTable) {
    const qor::ExpectedDisc& shipped = qor::built_in_expected_disc();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string message;
    };
    // Rows are checked in table order and the first failure is reported, which is why removing
    // IRX243 or all of KVXQOR gives the same message about IOPRP243.IMG.
    const Case cases[] = {
        {"a disc of the designed sizes", [](const fs::path&) {}, ""},
        {"no VSSVER.SCC", [](const fs::path& d) { fs::remove(d / "KVXQOR/IRX243/VSSVER.SCC"); },
         "KVXQOR/IRX243/VSSVER.SCC is missing from the disc folder."},
        {"no IRX243", [](const fs::path& d) { fs::remove_all(d / "KVXQOR/IRX243"); },
         "KVXQOR/IRX243/IOPRP243.IMG is missing from the disc folder."},
        {"no KVXQOR", [](const fs::path& d) { fs::remove_all(d / "KVXQOR"); },
         "KVXQOR/IRX243/IOPRP243.IMG is missing from the disc folder."},
        {"a short archive", [](const fs::path& d) { truncate_to(d / "KVXQOR/ZZDATA.BIN", 4096); },
         "KVXQOR/ZZDATA.BIN has the wrong size: the copy is incomplete or damaged."},
        {"a folder in place of a file",
         [](const fs::path& d) {
             // The name exists, so the row is not called missing; a folder simply does not have
             // the expected size.
             fs::remove(d / "SYSTEM.CNF");
             fs::create_directory(d / "SYSTEM.CNF");
         },
         "SYSTEM.CNF has the wrong size: the copy is incomplete or damaged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path disc = base / "designed";
        fs::remove_all(disc);
        qor::testing::make_designed_size_disc(disc);
        c.change(disc);
        // Comes after the disc is built and changed, so that only reads made by the verify are
        // counted.
        host::testing::clear_failures();
        EXPECT_EQ(verify(disc, shipped), c.message);
        if (c.message.empty()) {
            // Progress counts the expected bytes of each row even though none is read. The total
            // is above 2,147,483,647, so it does not fit in a signed 32-bit counter.
            EXPECT_EQ(job.bytes_done, 3'120'519'117);
            EXPECT_EQ(job.progress, 1.0);
            EXPECT_EQ(host::testing::call_count(FileOp::read), 0u) << "no row is hashed";
        }
    }
    EXPECT_EQ(qor::expected_total_bytes(shipped), 3'120'519'117u);
    // Sizes were compared, not contents, and the texts say so.
    EXPECT_EQ(qor::verify_success_text(shipped), "All files have the sizes of the original disc (this build "
                                                 "has no digests to compare their contents)");
    // The wording depends on the age of the check and on the table: the same time gives "Sizes
    // match" here and "All files match" for the table with digests below.
    EXPECT_EQ(qor::disc_files_text(host::wall_seconds(), shipped),
              "Sizes match the original disc (checked just now); this build has no digests to compare their "
              "contents");
    EXPECT_EQ(qor::disc_files_text(host::wall_seconds(), qor::expected_disc()),
              "All files match the original disc (checked just now)");
    // Time 0 stands for never checked.
    EXPECT_EQ(qor::disc_files_text(0, shipped), "Not checked file by file yet");
}

// The fixture disc's table has digests: contents are compared, the first failing row in table order.
TEST_F(DiscJobs, VerifyComparesDigests) {
    const qor::ExpectedDisc& table = qor::expected_disc();
    // Without digests the verify would compare sizes only, and the changed byte below would pass.
    ASSERT_TRUE(qor::has_all_digests(table));
    const fs::path disc = base / "disc";
    const auto fresh = [&] {
        fs::remove_all(disc);
        fs::copy(QOR_SAMPLE_DISC, disc, fs::copy_options::recursive);
    };
    fresh();
    EXPECT_EQ(verify(disc, table), "");
    EXPECT_EQ(job.bytes_done, static_cast<std::int64_t>(qor::expected_total_bytes(table)));
    EXPECT_EQ(job.progress, 1.0);

    // Two rows are now bad. ZZDATA.BIN is the one reported because it comes before SYSTEM.CNF in
    // the table.
    fs::remove(disc / "SYSTEM.CNF");
    {
        // The inner block closes the stream, so the changed byte is in the file before the verify
        // reads it. The size stays the same, and the fixture's byte at offset 10 must not already
        // be 0x7f.
        std::fstream f(disc / "KVXQOR" / "ZZDATA.BIN", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(10);
        f.put('\x7f');
    }
    EXPECT_EQ(verify(disc, table), "KVXQOR/ZZDATA.BIN differs from the original disc: copy the disc again.");

    fresh();
    EXPECT_EQ(verify(disc, table, {}, true), "Check cancelled.");
    host::testing::inject_failure(FileOp::read, EIO);
    // The injected error hits the first read, which belongs to the table's first row; it is
    // reported as unreadable, not as different.
    const std::string first = table.files.front().path;
    EXPECT_EQ(verify(disc, table), first + " could not be read.");
}

// A verify of a finished copy puts it in the place of the old disc folder only when every row matched.
TEST_F(DiscJobs, VerifiedCopyReplacesTheDiscFolder) {
    const qor::ExpectedDisc& table = qor::expected_disc();
    const fs::path target = base / "disc";
    const fs::path copy_folder = qor::disc_copy_folder(target);
    // The old folder and its file are read-only, so putting the copy in place must also cope with
    // removing what it may not write to.
    const auto old_disc = [&] {
        fs::create_directories(target / "KVXQOR");
        write_text(target / "KVXQOR" / "OLD", "old");
        fs::permissions(target / "KVXQOR" / "OLD", fs::perms::owner_read);
        fs::permissions(target / "KVXQOR", fs::perms::owner_read | fs::perms::owner_exec);
    };
    old_disc();
    fs::copy(QOR_SAMPLE_DISC, copy_folder, fs::copy_options::recursive);
    fs::remove(copy_folder / "SYSTEM.CNF");
    // A failed verify deletes the copy folder and leaves the target alone.
    EXPECT_EQ(verify(copy_folder, table, target), "SYSTEM.CNF is missing from the disc folder.");
    EXPECT_FALSE(fs::exists(copy_folder));
    EXPECT_EQ(tree_of(target), (std::map<std::string, std::string>{{"KVXQOR/OLD", "old"}}));

    // Copied afresh, because the failed verify above removed the folder.
    fs::copy(QOR_SAMPLE_DISC, copy_folder, fs::copy_options::recursive);
    EXPECT_EQ(verify(copy_folder, table, target), "");
    EXPECT_FALSE(fs::exists(copy_folder));
    // Equal trees mean a replacement and not a merge: KVXQOR/OLD is gone.
    EXPECT_EQ(tree_of(target), tree_of(QOR_SAMPLE_DISC));
    for (const auto& e : fs::directory_iterator(base))
        EXPECT_EQ(e.path(), target) << "the old folder is removed";
}

// Outside the wizard the end of a verify stores its time, or clears it, and says so.
TEST_F(DiscJobs, VerifyEndOutsideTheWizard) {
    // The launcher state is shared by the whole process, so it is reset before the test and again
    // at its end.
    qor::reset_launcher_state();
    qor::LauncherState& s = qor::launcher_state();
    s.paths.root = base;
    // An old time that is neither 0 nor a plausible new one, so a stored time can be told from one
    // left untouched.
    s.ini.verified = 5;
    struct Case {
        std::string message;
        bool verified;
        std::string toast;
    };
    const Case cases[] = {
        {"", true, "All files match the original disc"},
        {"Check cancelled.", false, "Check cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        qor::start_job(s.job, qor::kind_verify);
        qor::finish_job(s.job, c.message, {});
        qor::on_job_done(qor::kind_verify);
        // The first case replaces 5 with the current time. The second starts from that time, so
        // its false can only come from the value being cleared to 0.
        EXPECT_EQ(s.ini.verified != 0 && s.ini.verified != 5, c.verified);
        // The change must reach launcher.ini as well as the state in memory.
        EXPECT_EQ(qor::read_launcher_ini(base).verified, s.ini.verified);
        EXPECT_EQ(s.toast_text, c.toast);
    }
    qor::reset_launcher_state();
}

} // namespace
