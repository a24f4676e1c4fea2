/*
 * Tests the drive listing without real hardware: mount tables are written as text, and a temporary
 * folder stands in for sysfs and /dev. Disc images come from genisoimage, which must be installed
 * at the path used here. The device numbers tie the pieces together, since a mount line's
 * major:minor pair leads through a symlink to the device's folder, and the tests then compare what
 * is listed, labelled or looked up.
 */
#include "host/drives.h"

#include "host/process.h"
#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before anything reads it.
    std::ofstream(path) << text;
}

// A small ISO 9660 image with the volume identifier, made by genisoimage.
fs::path make_iso(const fs::path& dir, const std::string& label) {
    // The label is part of both names, so several images can be made in one folder without mixing
    // their contents.
    const fs::path content = dir / ("content-" + label);
    write_text(content / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_990.01;1\n");
    const fs::path image = dir / (label + ".iso");
    host::ProcessResult r = host::run_process(
        "/usr/bin/genisoimage", {"-quiet", "-V", label, "-o", image.string(), content.string()});
    // This check does not stop the test: the path is returned even when no image was made, and the
    // program's output tells why.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return image;
}

// A device in the fixture's sysfs: dev/block/<major:minor> leads to its folder, a partition's folder
// lies in its disk's.
void add_block_device(const fs::path& sys, const std::string& numbers, const std::string& disk,
                      const std::string& partition, bool removable) {
    const fs::path disk_folder = sys / "block" / disk;
    // The flag lies in the disk's folder even for a partition, so a reader that starts from the
    // partition has to go up one level.
    write_text(disk_folder / "removable", removable ? "1\n" : "0\n");
    fs::path device = disk_folder;
    if (!partition.empty()) {
        device = disk_folder / partition;
        write_text(device / "partition", "1\n");
    }
    fs::create_directories(sys / "dev" / "block");
    // The link target is relative to the folder that holds the link: 8:17 points to
    // ../../block/sdb/sdb1.
    fs::create_symlink(fs::relative(device, sys / "dev" / "block"), sys / "dev" / "block" / numbers);
}

std::string mount_line(int id, const std::string& numbers, const std::string& root, const std::string& point,
                       const std::string& type, const std::string& source) {
    // The field before the "-" is optional in a real table, and the file system type and source
    // follow that mark.
    return std::to_string(id) + " 1 " + numbers + " " + root + " " + point + " rw,relatime shared:1 - " +
           type + " " + source + " rw\n";
}

} // namespace

TEST(Drives, ParsesMountTablesWithTheirEscapes) {
    // The first line has one optional field before the "-" and the second has two, so the type
    // cannot be found at a fixed position. The last two lines are dropped: one is no mount entry,
    // the other ends after its type.
    const auto mounts = host::parse_mount_table(
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
        "30 22 8:17 / /media/a\\040b\\011c\\134d rw master:2 shared:3 - vfat /dev/sdb1 rw\n"
        "garbage line\n"
        "31 22 0:40 / /mnt/x rw - nfs4\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_EQ(mounts[0].type, "ext4");
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
    // The octal escapes \040, \011 and \134 stand for a blank, a tab and a backslash.
    EXPECT_EQ(mounts[1].mount_point, "/media/a b\tc\\d");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_FALSE(host::read_mount_table().empty()) << "this process's own table";
}

// The launcher's drives: optical discs and disc images with their labels, removable devices; nothing
// else, and no mount point of a network, FUSE or automount file system is touched.
TEST(Drives, ListsOpticalDiscsImagesAndRemovableDevicesOnly) {
    const fs::path dir = host::testing::fresh_temp_folder("drives");
    const host::DeviceFolders folders{dir / "sys", dir / "dev"};
    fs::create_directories(folders.dev / "disk" / "by-label");
    // A plain file holding the image takes the place of the device node, so the label can be read
    // from it as from a disc.
    fs::copy_file(make_iso(dir, "VANTRELLE_2"), folders.dev / "sr0");
    add_block_device(folders.sys, "11:0", "sr0", "", true);
    // A loop device the user cannot read: the label comes from its image.
    write_text(folders.dev / "loop0", "");
    // Not removable, yet expected in the result: the disc file system it carries is what counts.
    add_block_device(folders.sys, "7:0", "loop0", "", false);
    write_text(folders.sys / "block" / "loop0" / "loop" / "backing_file",
               make_iso(dir, "MY IMAGE").string() + "\n");
    // A USB stick: no ISO 9660 label, so udev's by-label name.
    write_text(folders.dev / "sdb1", "");
    add_block_device(folders.sys, "8:17", "sdb", "sdb1", true);
    // The name holds a literal \x20, udev's way of writing a blank, which has to be decoded to
    // give MY STICK.
    fs::create_symlink("../../sdb1", folders.dev / "disk" / "by-label" / "MY\\x20STICK");
    // The internal disk.
    write_text(folders.dev / "sda2", "");
    add_block_device(folders.sys, "8:2", "sda", "sda2", false);

    // Devices 8:17 and 11:0 are each mounted twice, and only their first mounts are expected. In
    // \0402 the escape takes exactly three digits, which leaves the 2 as part of the name.
    const std::string table =
        mount_line(1, "8:2", "/", "/", "ext4", "/dev/sda2") +
        mount_line(2, "0:30", "/", "/tmp", "tmpfs", "tmpfs") +
        mount_line(3, "11:0", "/", "/media/user/VANTRELLE\\0402", "iso9660", "/dev/sr0") +
        mount_line(4, "7:0", "/", "/media/user/MY\\040IMAGE", "udf", "/dev/loop0") +
        mount_line(5, "8:17", "/", "/media/user/MY\\040STICK", "vfat", "/dev/sdb1") +
        mount_line(6, "0:50", "/", "/mnt/nfs", "nfs4", "server:/export") +
        mount_line(7, "0:51", "/", "/mnt/ssh", "fuse.sshfs", "user@host:") +
        mount_line(8, "0:52", "/", "/mnt/iso", "fuse.fuseiso", "/home/user/x.iso") +
        mount_line(9, "0:53", "/", "/media/auto", "autofs", "systemd-1") +
        mount_line(10, "8:17", "/BACKUP", "/srv/backup", "vfat", "/dev/sdb1") +
        mount_line(11, "11:0", "/", "/srv/disc-again", "iso9660", "/dev/sr0");
    const std::vector<host::Drive> drives = host::list_drives(host::parse_mount_table(table), folders);
    struct Expected {
        fs::path mount_point;
        std::string label;
        bool optical;
    };
    // In the order of the table. The first label has an underscore where its mount point has a
    // blank, which shows that it was read from the disc and not taken from the folder name.
    const Expected expected[] = {
        {"/media/user/VANTRELLE 2", "VANTRELLE_2", true},
        {"/media/user/MY IMAGE", "MY IMAGE", true},
        {"/media/user/MY STICK", "MY STICK", false},
    };
    // Fatal on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(drives.size(), std::size(expected));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].mount_point, expected[i].mount_point) << i;
        EXPECT_EQ(drives[i].label, expected[i].label) << i;
        EXPECT_EQ(drives[i].optical, expected[i].optical) << i;
    }
    fs::remove_all(dir);
}

TEST(Drives, ReadsTheIsoVolumeIdentifier) {
    const fs::path dir = host::testing::fresh_temp_folder("drives_label");
    EXPECT_EQ(host::iso9660_label(make_iso(dir, "SLUS_99001")), "SLUS_99001");
    // ISO 9660 puts its first volume descriptor at byte 32768, so 40000 bytes reach past it and
    // the file is turned down for its content, not for being short.
    write_text(dir / "plain", std::string(40000, 'x'));
    EXPECT_EQ(host::iso9660_label(dir / "plain"), "");
    EXPECT_EQ(host::iso9660_label(dir / "missing"), "");
    fs::remove_all(dir);
}

TEST(Drives, MountOfPicksTheLongestMountPointHoldingThePath) {
    // The last two mounts share one mount point and differ only in their source, which is how the
    // cases tell them apart.
    const auto mounts =
        host::parse_mount_table(mount_line(1, "8:2", "/", "/", "ext4", "/dev/sda2") +
                                mount_line(2, "8:3", "/", "/media", "ext4", "/dev/sda3") +
                                mount_line(3, "8:17", "/", "/media/user/MY\\040STICK", "vfat", "a") +
                                mount_line(4, "8:18", "/", "/media/user/MY\\040STICK", "vfat", "b"));
    struct Case {
        fs::path path;
        const char* source;
    };
    // A plain text prefix would not do: "/media/user/MY STICK" also begins "/media/user/MY
    // STICKER/x", which belongs to /media.
    const Case cases[] = {
        {"/media/user/MY STICK/KVXQOR/ZZDATA.BIN", "b"}, // the later of two at one place is on top
        {"/media/user/MY STICK", "b"},
        {"/media/user/MY STICKER/x", "/dev/sda3"}, // whole names only
        {"/media", "/dev/sda3"},
        {"/media/", "/dev/sda3"},
        {"/etc/passwd", "/dev/sda2"},
    };
    for (const Case& c : cases) {
        const host::Mount* m = host::mount_of(mounts, c.path);
        // Fatal, since the next line reads through the pointer.
        ASSERT_NE(m, nullptr) << c.path;
        EXPECT_EQ(m->source, c.source) << c.path;
    }
    // With no mounts there is not even a root to fall back on, so the answer is null.
    EXPECT_EQ(host::mount_of({}, "/x"), nullptr);
}
