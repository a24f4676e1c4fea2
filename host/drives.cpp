/*
 * Turns the kernel's mount table into a list of drives with labels. The text is parsed into Mount
 * records, which list_drives filters by file-system type, mounted root, device number and the
 * removable flag in sysfs before it looks up labels for the rest. The type test comes first, so a
 * mount rejected by it causes no file access. Labels come from the ISO 9660 volume descriptor or,
 * failing that, from udev's by-label links. Failed reads show up as empty strings, empty paths or
 * left-out entries.
 */
#include "host/drives.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace host {

namespace {

namespace fs = std::filesystem;

// Types whose mount points may hang or ask the network when touched: network file systems, FUSE
// (whose programs can stall) and automount points. fuseblk is FUSE over a local block device (NTFS
// and exFAT sticks), so it goes on to the removable-device test like any other device.
bool skipped_type(std::string_view type) {
    constexpr std::string_view network[] = {"nfs", "nfs4", "cifs", "smb3",      "smbfs",  "ncpfs",  "9p",
                                            "afs", "ceph", "coda", "glusterfs", "lustre", "autofs", "fuse"};
    if (std::find(std::begin(network), std::end(network), type) != std::end(network))
        return true;
    // The dot matters: "fuse.sshfs" matches, "fuseblk" does not.
    return type.starts_with("fuse.");
}

// Decodes the \ooo escapes mountinfo writes for blanks, tabs, newlines and backslashes.
std::string decode_octal(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The last digit sits at i + 3, so an escape that ends the text still decodes. A backslash
        // without three octal digits after it is kept as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Decodes the \xNN escapes of udev's /dev/disk/by-label names.
std::string decode_hex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // from_chars must stop right after the second digit, else the backslash is copied as plain
        // text. \x20 gives 32, a blank.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr == text.data() + i + 4) {
            out += static_cast<char>(value);
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Gives an empty string for an unreadable file too, so callers need no separate error path.
std::string read_first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The device node of a /dev source inside the given device folder.
fs::path device_node(const std::string& source, const DeviceFolders& folders) {
    constexpr std::string_view dev = "/dev/";
    if (!std::string_view(source).starts_with(dev))
        return {};
    // Cutting the prefix leaves a relative path; joining an absolute one would discard
    // folders.dev. With dev = /tmp/dev, /dev/sdb1 becomes /tmp/dev/sdb1.
    return folders.dev / source.substr(dev.size());
}

// The block device's folder in sysfs, with a partition mapped to its disk.
fs::path disk_folder(const Mount& m, const DeviceFolders& folders) {
    std::error_code ec;
    // The entry dev/block/8:17 is a link; resolving it gives the real device folder, whose parent
    // is meaningful.
    fs::path device = fs::canonical(
        folders.sys / "dev" / "block" / (std::to_string(m.major) + ":" + std::to_string(m.minor)), ec);
    if (ec)
        return {};
    // A partition's folder lies inside its disk's (.../sdb/sdb1), and the removable flag is kept
    // on the disk.
    if (fs::exists(device / "partition", ec))
        return device.parent_path();
    return device;
}

// Finds the by-label link that resolves to the same device as node and decodes the link's own name
// as the label.
std::string label_by_name(const fs::path& node, const DeviceFolders& folders) {
    std::error_code ec;
    const fs::path device = fs::canonical(node, ec);
    if (ec)
        return {};
    for (auto it = fs::directory_iterator(folders.dev / "disk" / "by-label", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // A separate error code lets the search go on past a dangling link; an error in ec would
        // end the loop.
        std::error_code link_error;
        if (fs::canonical(it->path(), link_error) == device && !link_error)
            return decode_hex(it->path().filename().string());
    }
    return {};
}

// Tries the descriptor on the device, then the image behind a loop device, then udev's links; the
// first label that is not empty wins.
std::string label_of(const Mount& m, const DeviceFolders& folders) {
    const fs::path node = device_node(m.source, folders);
    if (node.empty())
        return {};
    std::string label = iso9660_label(node);
    if (label.empty() && node.filename().string().starts_with("loop"))
        label =
            iso9660_label(read_first_line(folders.sys / "block" / node.filename() / "loop" / "backing_file"));
    if (label.empty())
        label = label_by_name(node, folders);
    return label;
}

} // namespace

// Lines that do not have the expected shape are skipped, so one odd entry does not lose the rest
// of the table.
std::vector<Mount> parse_mount_table(std::string_view text) {
    std::vector<Mount> mounts;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        // A varying number of optional fields precedes the "-", so type and source are found
        // relative to it. In "36 35 8:17 / /media/a rw shared:1 - vfat /dev/sdb1 rw" it is field
        // 7, and the type is field 8.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3)
            continue;
        Mount m;
        const std::string& numbers = fields[2];
        const auto colon = numbers.find(':');
        if (colon == std::string::npos ||
            std::from_chars(numbers.data(), numbers.data() + colon, m.major).ec != std::errc() ||
            std::from_chars(numbers.data() + colon + 1, numbers.data() + numbers.size(), m.minor).ec !=
                std::errc())
            continue;
        // Decoding has to wait until the line is split: a decoded blank in a mount point would
        // otherwise break it into two fields.
        m.root = decode_octal(fields[3]);
        m.mount_point = decode_octal(fields[4]);
        m.type = decode_octal(dash[1]);
        m.source = decode_octal(dash[2]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::vector<Mount> read_mount_table(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Read to its end instead of by size, since files in /proc report a size of 0.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return parse_mount_table(text);
}

// Compares whole path components, so /media/a does not hold /media/ab/x. The result points into
// mounts and is valid only as long as that vector is unchanged.
const Mount* mount_of(const std::vector<Mount>& mounts, const fs::path& path) {
    auto parts = [](const fs::path& p) {
        std::vector<fs::path> out;
        for (const fs::path& part : p.lexically_normal())
            if (!part.empty())
                out.push_back(part);
        return out;
    };
    const std::vector<fs::path> target = parts(path);
    const Mount* best = nullptr;
    std::size_t best_length = 0;
    for (const Mount& m : mounts) {
        const std::vector<fs::path> point = parts(m.mount_point);
        if (point.empty() || point.size() > target.size() ||
            !std::equal(point.begin(), point.end(), target.begin()))
            continue;
        if (!best || point.size() >= best_length) {
            best = &m;
            best_length = point.size();
        }
    }
    return best;
}

std::vector<Drive> list_drives(const std::vector<Mount>& mounts, const DeviceFolders& folders) {
    std::vector<Drive> drives;
    std::set<std::pair<unsigned, unsigned>> seen;
    for (const Mount& m : mounts) {
        if (skipped_type(m.type) || m.root != "/")
            continue;
        // Optical file systems skip the removable test: a disc image mounted through a loop device
        // is wanted although that device is not removable.
        const bool optical = m.type == "iso9660" || m.type == "udf";
        if (!optical) {
            // Device number 0 belongs to file systems without a device (tmpfs, proc, overlay).
            if (m.major == 0)
                continue;
            const fs::path disk = disk_folder(m, folders);
            if (disk.empty() || read_first_line(disk / "removable") != "1")
                continue;
        }
        // Recorded only after the other tests, so a device mounted in several places is listed
        // once, at its first accepted mount point.
        if (!seen.insert({m.major, m.minor}).second)
            continue;
        drives.push_back({m.mount_point, label_of(m, folders), optical});
    }
    return drives;
}

std::string iso9660_label(const fs::path& device_or_image) {
    if (device_or_image.empty())
        return {};
    // O_NONBLOCK keeps the open from waiting on a FIFO and lets an optical drive open without a
    // disc.
    const int fd = ::open(device_or_image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    constexpr std::size_t sector = 2048;
    std::array<char, sector> d{};
    std::string label;
    // Volume descriptors start at sector 16; the primary one has type 1, the set ends with type 255.
    for (unsigned s = 16; s < 16 + 32; ++s) {
        // A short read, a missing signature or the end marker stops the search, and the sector
        // limit bounds it on damaged images. The first read is at 16 * 2048 = 32768.
        if (::pread(fd, d.data(), sector, static_cast<off_t>(s * sector)) != static_cast<ssize_t>(sector) ||
            std::string_view(d.data() + 1, 5) != "CD001" || static_cast<unsigned char>(d[0]) == 255)
            break;
        if (d[0] == 1) {
            // The volume identifier fills bytes 40 to 71, padded at the end. One made of padding
            // alone becomes empty, which sends label_of to its next source.
            label.assign(d.data() + 40, 32);
            while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
                label.pop_back();
            break;
        }
    }
    ::close(fd);
    return label;
}

} // namespace host
