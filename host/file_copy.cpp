#include "host/file_copy.h"

#include "host/file.h"
#include "host/folder.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

using testing::FileOp;
using testing::injected;

constexpr std::size_t copy_chunk = 1 << 20;

// A name beside target that no other copy uses: ".<name>.part-<random>".
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".part-%016llx",
                  static_cast<unsigned long long>(counter.fetch_add(0x9E3779B97F4A7C15ull)));
    return target.parent_path() / ("." + target.filename().string() + suffix);
}

int open_source(const std::filesystem::path& path, int& fd, struct stat& st) {
    fd = -1;
    if (int e = injected(FileOp::open_read))
        return e;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        fd = -1;
        return e;
    }
    return 0;
}

// Creates a new file under a fresh temporary name beside target; O_EXCL never opens an existing file
// or a link.
int create_temporary(const std::filesystem::path& target, std::filesystem::path& temp, int& fd) {
    fd = -1;
    if (int e = injected(FileOp::create))
        return e;
    for (;;) {
        temp = temporary_beside(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return 0;
        if (errno != EEXIST && errno != EINTR)
            return errno;
    }
}

int copy_contents(int in, int out, const CopyProgress& progress) {
    auto buffer = std::make_unique<std::uint8_t[]>(copy_chunk);
    std::uint64_t offset = 0;
    for (;;) {
        IoResult r = read_at(in, buffer.get(), copy_chunk, offset);
        if (r.error)
            return r.error;
        if (r.bytes == 0)
            return 0;
        std::size_t written = 0;
        while (written < r.bytes) {
            IoResult w = write_some(out, buffer.get() + written, r.bytes - written);
            if (w.error || w.bytes == 0)
                return w.error ? w.error : EIO;
            written += w.bytes;
        }
        offset += r.bytes;
        if (progress && !progress(offset))
            return ECANCELED;
    }
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

bool exists_unfollowed(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

int copy_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        // The copy is the user's own: it stays writable by them even when the source (a disc) was not.
        if (::mkdir(to.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
            return errno;
        return copy_tree(from, to);
    }
    if (S_ISREG(st.st_mode))
        return host::copy_file(from, to);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(from, ec);
        if (ec)
            return ec.value();
        return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    // A device, socket or pipe cannot be copied as data; refusing keeps the copy from being
    // silently incomplete.
    return EOPNOTSUPP;
}

int copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    FolderListing listing = list_folder(from);
    if (listing.open_error)
        return listing.open_error;
    for (const std::filesystem::path& entry : listing.entries)
        if (int e = copy_entry(entry, to / entry.filename()))
            return e;
    return listing.next_error;
}

} // namespace

int copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
              const CopyProgress& progress) {
    int in = -1;
    struct stat st {};
    if (int e = open_source(from, in, st))
        return e;
    std::filesystem::path temp;
    int out = -1;
    if (int e = create_temporary(to, temp, out)) {
        ::close(in);
        return e;
    }
    int e = copy_contents(in, out, progress);
    ::close(in);
    if (e == 0 && ::fchmod(out, st.st_mode & 07777) != 0)
        e = errno;
    if (e == 0)
        e = sync_file(out);
    const int close_error = close_file(out);
    if (e == 0)
        e = close_error;
    if (e == 0)
        e = rename_path(temp, to);
    if (e != 0) {
        ::unlink(temp.c_str());
        return e;
    }
    sync_folder(folder_of(to));
    return 0;
}

namespace {
std::atomic<bool> without_noreplace{false};
} // namespace

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (int e = injected(FileOp::rename))
        return e;
    if (!without_noreplace.load() &&
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!without_noreplace.load() && errno != EINVAL)
        return errno;
    // File systems without RENAME_NOREPLACE: a file gets its new name as a hard link, which never
    // replaces, and then loses the old one; anything else is checked, then renamed.
    struct stat st;
    if (::lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (exists_unfollowed(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace testing {
void rename_without_noreplace(bool without) {
    without_noreplace = without;
}
} // namespace testing

namespace {

// Copies the item from (a folder with everything below it, a file, or a link as a link) to the new
// item to (EEXIST when anything is there): into a temporary item beside to, renamed to it when complete.
int copy_item(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (exists_unfollowed(to))
        return EEXIST;
    std::filesystem::path temp;
    do
        temp = temporary_beside(to);
    while (exists_unfollowed(temp));
    int e = copy_entry(from, temp);
    if (e == 0)
        e = rename_no_replace(temp, to);
    if (e != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(temp, ignored);
        return e;
    }
    sync_folder(folder_of(to));
    return 0;
}

} // namespace

int copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return copy_item(from, to);
}

int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    int e = rename_no_replace(from, to);
    if (e == 0)
        sync_folder(folder_of(to));
    if (e != EXDEV)
        return e;
    if (int ce = copy_item(from, to))
        return ce;
    // The copy is complete in its place; a source that cannot be removed whole is reported, and
    // nothing is lost either way.
    std::error_code ec;
    std::filesystem::remove_all(from, ec);
    return ec ? ec.value() : 0;
}

} // namespace host
