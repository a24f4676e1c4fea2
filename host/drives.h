// Mounted drives: the mount table, the drives that can hold the disc (optical discs, mounted disc
// images and removable devices) and their volume labels.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// One line of a mount table (mountinfo), its escapes decoded.
struct Mount {
    unsigned major = 0, minor = 0;
    std::string root; // the folder of the file system mounted here ("/" for all of it)
    std::filesystem::path mount_point;
    std::string type;   // file-system type, with any subtype ("fuse.sshfs")
    std::string source; // the device or other source
};

std::vector<Mount> parse_mount_table(std::string_view text);
// The table read from the file (this process's /proc/self/mountinfo by default); empty when unreadable.
std::vector<Mount> read_mount_table(const std::filesystem::path& file = "/proc/self/mountinfo");

// The mount holding the path: the longest mount point that is the path or one of its parents (the
// later of equal ones, which is mounted over the other); nullptr when none.
const Mount* mount_of(const std::vector<Mount>& mounts, const std::filesystem::path& path);

struct Drive {
    std::filesystem::path mount_point;
    std::string label;
    bool optical = false; // an optical disc or a mounted disc image; false: a removable device
};

// Where device facts are read; tests give fixture trees.
struct DeviceFolders {
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
};

// The drives among the mounts, in table order. Network, FUSE and automount mounts are left out by
// their type alone (their mount points are never touched), as are bind mounts of a folder.
std::vector<Drive> list_drives(const std::vector<Mount>& mounts, const DeviceFolders& folders = {});

// The ISO 9660 volume identifier of a device or image, without its padding; empty when there is none
// or it cannot be read.
std::string iso9660_label(const std::filesystem::path& device_or_image);

} // namespace host
