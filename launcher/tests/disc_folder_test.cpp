/*
 * Feeds damaged and foreign copies of the sample disc to qor::check_disc_folder and compares the
 * code and text it returns. The fixture lays out a fresh copy in a temp folder for each test, and
 * clears the failures and call counts kept by host::testing, so that one test's injected errors do
 * not reach the next. Where no read may happen, the tests look at the count of host reads. The
 * last test needs no fixture: it builds a small sysfs tree and mount table and scans them for
 * drives.
 */
#include "launcher/disc_folder.h"

#include "data/expected_disc.h"
#include "data/tests/fixture_disc.h"
#include "host/drives.h"
#include "host/file.h"
#include "host/tests/temp_folder.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using host::testing::FileOp;
using qor::testing::write_text;

const std::string no_system_cnf =
    "This folder does not hold the contents of a PlayStation 2 disc (SYSTEM.CNF is missing).";
const std::string no_slus = "SLUS_990.01 is missing: this is not the North American Vantrelle 2 disc.";
const std::string no_kvxqor = "The KVXQOR folder is missing: the copy of the disc is incomplete.";
const std::string other_version =
    "SLUS_990.01 is not the supported version (another edition or a damaged copy).";

class DiscFolderCheck : public ::testing::Test {
protected:
    void SetUp() override {
        base = host::testing::fresh_temp_folder("launcher_disc_check");
        disc = base / "disc";
        fs::copy(QOR_SAMPLE_DISC, disc, fs::copy_options::recursive);
        qor::expected_disc(); // read once, before the reads that the cases count or fail
        // Runs after the table is loaded, so the reads of that load are not in the counts that the
        // tests compare with zero.
        host::testing::clear_failures();
    }
    void TearDown() override {
        host::testing::clear_failures();
        fs::remove_all(base);
    }
    fs::path base, disc;
};

// A folder of another edition: SYSTEM.CNF and KVXQOR but no SLUS_990.01.
void other_edition(const fs::path& disc, std::string_view cnf) {
    // With the program gone, the boot line in SYSTEM.CNF decides the answer: code 3 when it names
    // another program, code 2 when it gives nothing usable.
    fs::remove(disc / "SLUS_990.01");
    write_text(disc / "SYSTEM.CNF", cnf);
}

TEST_F(DiscFolderCheck, FolderCases) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        // 0 accepts the folder, 2 means a required item is missing, 3 a disc that boots another
        // program, 4 a SLUS_990.01 that does not match. Code 1, no such folder, is left to
        // NotAFolder.
        int code;
        std::string message;
    };
    // The first line alone would give code 3 and name SLES_512.34. The 102,400 filler bytes after
    // it make the file too large to be used, so the case expects code 2 instead.
    const std::string big_cnf = "BOOT2 = cdrom0:\\SLES_512.34;1\n" + std::string(100 * 1024, '#') + "\n";
    const Case cases[] = {
        {"the fixture disc", [](const fs::path&) {}, 0, ""},
        {"no SYSTEM.CNF", [](const fs::path& d) { fs::remove(d / "SYSTEM.CNF"); }, 2, no_system_cnf},
        {"another edition",
         [](const fs::path& d) { other_edition(d, "BOOT2 = cdrom0:\\SLES_512.34;1\r\nVER = 1.00\n"); }, 3,
         "This disc is SLES_512.34. Only the North American release (SLUS-99001) is supported."},
        {"a later boot line wins",
         [](const fs::path& d) {
             // Both lines are well formed, so the message shows which one was taken: SCES_222.22,
             // from the second.
             other_edition(d, "BOOT2 = cdrom0:\\SLES_111.11;1\nBOOT2 = cdrom0:\\SCES_222.22;1\n");
         },
         3, "This disc is SCES_222.22. Only the North American release (SLUS-99001) is supported."},
        {"SLUS_990.01 missing, booted by its own SYSTEM.CNF",
         [](const fs::path& d) { other_edition(d, "BOOT2 = cdrom0:\\SLUS_990.01;1\n"); }, 2, no_slus},
        {"no cdrom0 line", [](const fs::path& d) { other_edition(d, "BOOT2 = host:\\SLES_512.34;1\n"); }, 2,
         no_slus},
        {"SYSTEM.CNF a FIFO",
         [](const fs::path& d) {
             // Called for its removal of SLUS_990.01; the empty SYSTEM.CNF it writes is deleted at
             // once, because mkfifo fails on a name that exists.
             other_edition(d, "");
             fs::remove(d / "SYSTEM.CNF");
             // Opening a FIFO for reading blocks until a writer comes, and none does here, so a
             // check that simply opened it would hang. A failed ASSERT_EQ leaves only this lambda,
             // and the case still goes on to its comparisons.
             ASSERT_EQ(::mkfifo((d / "SYSTEM.CNF").c_str(), 0644), 0);
         },
         2, no_slus},
        {"SYSTEM.CNF a folder",
         [](const fs::path& d) {
             other_edition(d, "");
             fs::remove(d / "SYSTEM.CNF");
             fs::create_directory(d / "SYSTEM.CNF");
         },
         2, no_slus},
        {"SYSTEM.CNF of 100 KB", [&](const fs::path& d) { other_edition(d, big_cnf); }, 2, no_slus},
        {"no KVXQOR", [](const fs::path& d) { fs::remove_all(d / "KVXQOR"); }, 2, no_kvxqor},
        {"one byte of SLUS_990.01 changed",
         [](const fs::path& d) {
             // Opening for both input and output keeps the contents; output alone would empty the
             // file and change its size.
             std::fstream f(d / "SLUS_990.01", std::ios::in | std::ios::out | std::ios::binary);
             f.seekg(100);
             const char c = static_cast<char>(f.get());
             // A file stream needs a seek between a read and a write, and this one also goes back
             // to the byte just read.
             f.seekp(100);
             // Flipping the lowest bit always gives a different byte, 0x41 becoming 0x40 for
             // example, while the size stays the same. Only the contents can reveal it.
             f.put(static_cast<char>(c ^ 1));
         },
         4, other_version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a whole disc. Without the removal, damage from the case before
        // would remain and fs::copy would fail on files that already exist.
        fs::remove_all(disc);
        fs::copy(QOR_SAMPLE_DISC, disc, fs::copy_options::recursive);
        c.change(disc);
        const qor::FolderCheck check = qor::check_disc_folder(disc);
        EXPECT_EQ(check.code, c.code);
        EXPECT_EQ(check.message, c.message);
    }
}

TEST_F(DiscFolderCheck, NotAFolder) {
    EXPECT_EQ(qor::check_disc_folder("").code, 1);
    EXPECT_EQ(qor::check_disc_folder(base / "missing").code, 1);
    // A path that exists but is a regular file gets the same answer as a missing one.
    EXPECT_EQ(qor::check_disc_folder(disc / "SLUS_990.01").message, "The folder was not found.");
}

// The size decides before any byte of the program is read.
TEST_F(DiscFolderCheck, WrongSizeIsNotHashed) {
    // Five bytes are appended, so the size is wrong although the original bytes are all still
    // there.
    std::ofstream(disc / "SLUS_990.01", std::ios::app) << "extra";
    host::testing::clear_failures();
    EXPECT_EQ(qor::check_disc_folder(disc).code, 4);
    EXPECT_EQ(host::testing::call_count(FileOp::read), 0u);
}

TEST_F(DiscFolderCheck, ReadFailureIsAFailedHash) {
    host::testing::inject_failure(FileOp::read, EIO);
    EXPECT_EQ(qor::check_disc_folder(disc).code, 4);
    std::string digest = "unchanged";
    // Injected again for the second call, so that each of the two calls meets its own read error.
    host::testing::inject_failure(FileOp::read, EIO);
    EXPECT_FALSE(qor::sha256_file_untracked(disc / "SLUS_990.01", digest));
    // The output string is written only on success; a caller's earlier value survives a failed
    // read.
    EXPECT_EQ(digest, "unchanged");
}

// The shipped table has no digests: a program of the designed size passes by its size alone.
TEST_F(DiscFolderCheck, ShippedTableChecksBySize) {
    const fs::path designed = base / "designed";
    qor::testing::make_designed_size_disc(designed);
    host::testing::clear_failures();
    EXPECT_EQ(qor::check_disc_folder(designed, qor::built_in_expected_disc()).code, 0);
    EXPECT_EQ(host::testing::call_count(FileOp::read), 0u);
    // The sample disc's program has another size than the designed one, so the table without
    // digests still refuses it.
    EXPECT_EQ(qor::check_disc_folder(disc, qor::built_in_expected_disc()).code, 4);
}

// Gives one line in the format of /proc/self/mountinfo, such as "2 1 7:0 / <point> rw,relatime
// shared:1 - iso9660 /dev/loop0 rw". The point is written as it is, while the kernel writes a
// space as \040, so it must hold no spaces.
std::string mount_line(int id, const std::string& numbers, const fs::path& point, const std::string& type,
                       const std::string& source) {
    return std::to_string(id) + " 1 " + numbers + " / " + point.string() + " rw,relatime shared:1 - " + type +
           " " + source + " rw\n";
}

// Drives from a fixture mount table: only mounted drives that hold SYSTEM.CNF and KVXQOR at their root.
TEST(DiscDrives, FromTheMountTable) {
    const fs::path base = host::testing::fresh_temp_folder("launcher_drives");
    const auto disc_at = [&](const fs::path& root) {
        fs::create_directories(root / "KVXQOR");
        write_text(root / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_990.01;1\n");
    };
    disc_at(base / "media" / "usb");
    disc_at(base / "media" / "image");
    // Mounted as iso9660 but without SYSTEM.CNF: the scan must leave it out, while is_cdrom_path
    // still says yes to it.
    fs::create_directories(base / "media" / "other" / "KVXQOR");
    // The USB stick's device is removable; the optical drive sr1 has no disc, so no mount.
    const host::DeviceFolders folders{base / "sys", base / "dev"};
    for (const auto& [numbers, disk, partition] :
         {std::tuple{"8:17", "sdb", "sdb1"}, std::tuple{"11:1", "sr1", ""}}) {
        fs::path device = folders.sys / "block" / disk;
        fs::create_directories(device);
        write_text(device / "removable", "1\n");
        // An empty name means a whole disk. For sdb1 the removable file stays one level up, in
        // sdb, and the link for 8:17 leads to the partition's folder, as in the real sysfs.
        if (*partition) {
            device /= partition;
            fs::create_directories(device);
            write_text(device / "partition", "1\n");
        }
        fs::create_directories(folders.sys / "dev" / "block");
        fs::create_symlink(device, folders.sys / "dev" / "block" / numbers);
    }
    write_text(base / "mountinfo",
               mount_line(1, "8:17", base / "media" / "usb", "vfat", "/dev/sdb1") +
                   mount_line(2, "7:0", base / "media" / "image", "iso9660", "/dev/loop0") +
                   mount_line(3, "11:2", base / "media" / "other", "iso9660", "/dev/sr2"));
    ::setenv("QOR_TEST_MOUNTINFO", (base / "mountinfo").c_str(), 1);

    const std::vector<qor::DiscDrive> drives = qor::scan_disc_drives(folders);
    // Stops here on a wrong count, since the next lines index both entries. The table lists usb
    // first, yet image is expected first.
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].root, base / "media" / "image");
    EXPECT_TRUE(drives[0].is_cdrom);
    EXPECT_EQ(drives[1].root, base / "media" / "usb");
    EXPECT_FALSE(drives[1].is_cdrom);

    // A path below a mount point belongs to that mount; base lies above all of them and belongs to
    // none.
    EXPECT_TRUE(qor::is_cdrom_path(base / "media" / "image" / "KVXQOR"));
    EXPECT_TRUE(qor::is_cdrom_path(base / "media" / "other"));
    EXPECT_FALSE(qor::is_cdrom_path(base / "media" / "usb"));
    EXPECT_FALSE(qor::is_cdrom_path(base));
    EXPECT_FALSE(qor::is_cdrom_path(""));
    ::unsetenv("QOR_TEST_MOUNTINFO");
    fs::remove_all(base);
}

} // namespace
