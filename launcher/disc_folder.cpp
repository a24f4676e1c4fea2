/*
 * Locates the programs the launcher starts, decides whether a folder is a usable copy of the
 * supported disc, and lists the mounted drives that hold one. The overloads without a folder,
 * table or device argument fill in the real one and forward to the other, which does the work. The
 * folder check goes from cheap to costly: entries present, then the program's size, then its
 * digest, so most wrong folders are refused before the program is read. Nothing is kept between
 * calls. The chunked hash loop also serves the verify job in disc_jobs.cpp.
 */
#include "launcher/disc_folder.h"

#include "common/error.h"
#include "common/files.h"
#include "common/sha256.h"
#include "data/expected_disc.h"
#include "frontkit/localisation.h"
#include "host/drives.h"
#include "host/file.h"
#include "host/folder.h"
#include "host/process.h"
#include "launcher/state.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

namespace qor {

namespace fs = std::filesystem;

// The order of the list is the order of preference, so callers put the path that should win first.
fs::path first_existing_path(const std::vector<fs::path>& paths) {
    for (const fs::path& p : paths)
        if (host::path_kind(p) != host::PathKind::none)
            return p;
    return {};
}

InstallPaths find_install_paths() {
    return find_install_paths(host::executable_path().parent_path());
}

InstallPaths find_install_paths(const fs::path& launcher_folder) {
    InstallPaths paths;
    paths.root = launcher_folder;
    // The variable moves root only. launcher_folder stays among the candidates below, so programs
    // beside the launcher are still found when root points elsewhere.
    if (const char* dir = std::getenv("QOR_LAUNCHER_DIR"))
        paths.root = dir;
    const fs::path runtime = "Vantrelle2Native";
    const fs::path recompiler = "qorrecomp";
    paths.runtime_exe = first_existing_path({paths.root / runtime, launcher_folder / runtime,
                                             launcher_folder.parent_path() / "native" / runtime});
    // Unlike recompiler_exe, this path is never left empty, because code_library is derived from
    // its parent. With root /opt/q and no runtime found, the two become /opt/q/Vantrelle2Native
    // and /opt/q/qorcode.so.
    if (paths.runtime_exe.empty())
        paths.runtime_exe = paths.root / runtime;
    paths.recompiler_exe = first_existing_path(
        {paths.root / recompiler, launcher_folder / recompiler,
         launcher_folder.parent_path() / "recomp" / recompiler,
         paths.root.parent_path() / ".cache" / "build" / "release" / "recomp" / recompiler});
    paths.code_library = paths.runtime_exe.parent_path() / "qorcode.so";
    paths.default_disc_folder = paths.root / "disc";
    return paths;
}

std::string child_path_text(const fs::path& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return ec ? path.string() : p.string();
}

bool sha256_file_chunks(const fs::path& path, std::string& out, const HashChunk& chunk) {
    int fd = -1;
    if (host::open_for_read(path, fd) != 0)
        return false;
    constexpr std::size_t buffer_size = 1 << 20;
    // Left uninitialised on purpose of size: only the first r.bytes of it are hashed after each
    // read. At 1 MiB it belongs on the heap rather than on a thread's stack.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[buffer_size]);
    Sha256 hash;
    std::uint64_t offset = 0;
    bool ok = true;
    for (;;) {
        // Reads at an explicit offset that grows by the bytes received, so a short read just
        // continues from there. Zero bytes without an error means the end of the file.
        const host::IoResult r = host::read_at(fd, buffer.get(), buffer_size, offset);
        if (r.error != 0) {
            ok = false; // a digest of part of the file would only look like a wrong copy
            break;
        }
        if (r.bytes == 0)
            break;
        hash.update({buffer.get(), r.bytes});
        offset += r.bytes;
        // An empty chunk is skipped, since calling an empty std::function throws. A refusal after
        // the last chunk still fails the hash, although all the bytes were read.
        if (chunk && !chunk(r.bytes)) {
            ok = false;
            break;
        }
    }
    host::close_file(fd);
    if (ok)
        out = to_hex(hash.finish());
    return ok;
}

bool sha256_file_untracked(const fs::path& path, std::string& out) {
    return sha256_file_chunks(path, out, {});
}

std::string edition_of_system_cnf(std::string_view text) {
    constexpr std::string_view marker = "cdrom0:\\";
    std::string edition;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack a newline. Without the test for npos, end + 1 would wrap to 0 and
        // the same text would be read forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() <= 7)
            continue;
        const std::size_t at = line.find(marker);
        // From "BOOT2 = cdrom0:\SLUS_990.01;1" this takes "SLUS_990.01": 11 characters, which
        // leaves out the version suffix. substr stops at the end of a shorter line.
        if (at != std::string_view::npos)
            edition = std::string(line.substr(at + marker.size(), 11));
    }
    return edition;
}

namespace {

constexpr std::uint64_t system_cnf_cap = 65536;

// Only a regular file is read, and no more of it than the runtime reads: a FIFO, a device or a huge
// file named SYSTEM.CNF names no edition and never stalls the check.
std::string edition_of_folder(const fs::path& folder) {
    const fs::path cnf = folder / "SYSTEM.CNF";
    if (host::path_kind(cnf) != host::PathKind::regular)
        return {};
    try {
        const std::vector<std::uint8_t> bytes = read_file(cnf, system_cnf_cap);
        return edition_of_system_cnf({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    } catch (const Error&) {
        // An Error while reading counts as no edition, so the caller falls back to its message
        // about the missing program.
        return {};
    }
}

bool entry_exists(const fs::path& path) {
    return host::path_kind(path) != host::PathKind::none;
}

} // namespace

FolderCheck check_disc_folder(const fs::path& folder) {
    return check_disc_folder(folder, expected_disc());
}

// Code 1 means no such folder, 2 a missing entry, 3 another edition, 4 a program that differs. The
// first failing test decides, so a folder lacking KVXQOR is reported as incomplete even if its
// program is also wrong.
FolderCheck check_disc_folder(const fs::path& folder, const ExpectedDisc& disc) {
    if (folder.empty() || host::path_kind(folder) != host::PathKind::directory)
        return {1, "The folder was not found."};
    if (!entry_exists(folder / "SYSTEM.CNF"))
        return {2, "This folder does not hold the contents of a PlayStation 2 disc (SYSTEM.CNF is missing)."};
    if (!entry_exists(folder / "SLUS_990.01")) {
        // A SYSTEM.CNF that boots the supported program itself belongs to an incomplete copy of this
        // disc, not to another edition.
        const std::string edition = edition_of_folder(folder);
        if (!edition.empty() && edition != "SLUS_990.01")
            return {
                3, format_text("This disc is {0}. Only the North American release (SLUS-99001) is supported.",
                               {edition})};
        return {2, "SLUS_990.01 is missing: this is not the North American Vantrelle 2 disc."};
    }
    if (!entry_exists(folder / "KVXQOR"))
        return {2, "The KVXQOR folder is missing: the copy of the disc is incomplete."};
    const FolderCheck differs{
        4, "SLUS_990.01 is not the supported version (another edition or a damaged copy)."};
    const ExpectedFile* row = nullptr;
    for (const ExpectedFile& file : disc.files)
        if (file.path == "SLUS_990.01")
            row = &file;
    // Without a row for the program there is nothing to compare with, so the folder is refused
    // instead of accepted unchecked.
    if (row == nullptr)
        return differs;
    std::uint64_t size = 0;
    if (host::path_size(folder / "SLUS_990.01", size) != 0 || size != row->size)
        return differs;
    // A build without the disc's digests checks the program by its size alone.
    if (row->sha256.empty())
        return {0, {}};
    std::string digest;
    // A program that cannot be read gets the same answer as one with another digest.
    if (!sha256_file_untracked(folder / "SLUS_990.01", digest) || digest != row->sha256)
        return differs;
    return {0, {}};
}

std::vector<DiscDrive> scan_disc_drives() {
    return scan_disc_drives(host::DeviceFolders{});
}

// Looks only for two entries at the root of each drive. The program is not examined, so a drive
// listed here can still be refused by check_disc_folder.
std::vector<DiscDrive> scan_disc_drives(const host::DeviceFolders& folders) {
    std::vector<DiscDrive> found;
    for (const host::Drive& d : host::list_drives(host::read_mount_table(mount_table_path()), folders))
        if (entry_exists(d.mount_point / "SYSTEM.CNF") && entry_exists(d.mount_point / "KVXQOR"))
            found.push_back({d.mount_point, d.label, d.optical});
    // Stable, so drives with equal mount points keep the order in which they were listed.
    std::stable_sort(found.begin(), found.end(),
                     [](const DiscDrive& a, const DiscDrive& b) { return a.root < b.root; });
    return found;
}

bool is_cdrom_path(const fs::path& path) {
    if (path.empty())
        return false;
    const std::vector<host::Mount> mounts = host::read_mount_table(mount_table_path());
    const host::Mount* mount = host::mount_of(mounts, long_path(path));
    if (mount == nullptr)
        return false;
    // Asks list_drives about this one mount alone. An empty result means the mount does not count
    // as a drive, hence not as an optical one.
    const std::vector<host::Drive> drives = host::list_drives({*mount});
    return !drives.empty() && drives.front().optical;
}

} // namespace qor
