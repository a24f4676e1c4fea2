/*
 * Wraps POSIX file calls so that errors come back as values, and builds an atomic file replacement
 * from them. Most wrappers first ask testing::injected, which counts the call and may supply a
 * failure in place of the system call. write_atomically runs the steps in a fixed order: make the
 * folder, follow links, create a temporary file, write, sync, close, rename, sync the folder. The
 * target is untouched until the rename, so a failure before it only has to remove the temporary
 * file. The injection state is shared by the whole process and held in atomics.
 */
#include "host/file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace host {

namespace {

// The enumerator count must stay last in FileOp, because it sizes the arrays below.
constexpr std::size_t op_count = static_cast<std::size_t>(testing::FileOp::count);

// Parallel arrays indexed by FileOp: times is the number of failures still due, skip the number of
// calls to let through before them.
struct Seam {
    std::array<std::atomic<int>, op_count> error{};
    std::array<std::atomic<int>, op_count> times{};
    std::array<std::atomic<std::uint64_t>, op_count> calls{};
    std::array<std::atomic<int>, op_count> skip{};
};

// Built on first use, so a file call made during static initialisation already finds it ready.
Seam& seam() {
    static Seam s;
    return s;
}

} // namespace

// With times = 1 and skip = 2, the first two calls use up skip and return 0, the third returns the
// error and brings times to 0, and later calls pass.
int testing::injected(testing::FileOp op) {
    auto i = static_cast<std::size_t>(op);
    Seam& s = seam();
    s.calls[i].fetch_add(1, std::memory_order_relaxed);
    if (s.times[i].load(std::memory_order_relaxed) <= 0)
        return 0;
    // The old value returned by fetch_sub decides, so two threads racing for the last skip cannot
    // both take it; the same holds for times below.
    if (s.skip[i].load(std::memory_order_relaxed) > 0 && s.skip[i].fetch_sub(1) > 0)
        return 0;
    if (s.times[i].fetch_sub(1) <= 0)
        return 0;
    return s.error[i].load();
}

int open_for_read(const std::filesystem::path& path, int& fd) {
    fd = -1;
    if (int e = testing::injected(testing::FileOp::open_read))
        return e;
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    struct stat st;
    // The type is checked on the open descriptor, not the path, so the answer concerns the very
    // file that will be read even if the name is changed meanwhile.
    int e = ::fstat(fd, &st) != 0 ? errno
            : S_ISDIR(st.st_mode) ? EISDIR
            : S_ISREG(st.st_mode) ? 0
                                  : not_regular_file;
    if (e) {
        ::close(fd);
        fd = -1;
    }
    return e;
}

int file_size(int fd, std::uint64_t& size) {
    size = 0;
    if (int e = testing::injected(testing::FileOp::size))
        return e;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

// May return fewer bytes than asked; 0 bytes without an error means the end of the file. The
// descriptor's own position is neither used nor moved.
IoResult read_at(int fd, void* dest, std::size_t count, std::uint64_t offset) {
    if (int e = testing::injected(testing::FileOp::read))
        return {0, e};
    for (;;) {
        ssize_t n = ::pread(fd, dest, count, static_cast<off_t>(offset));
        if (n >= 0)
            return {static_cast<std::size_t>(n), 0};
        if (errno != EINTR)
            return {0, errno};
    }
}

// An existing file loses its contents at the open, before anything is written; write_atomically is
// the way to keep them on failure.
int create_for_write(const std::filesystem::path& path, int& fd) {
    fd = -1;
    if (int e = testing::injected(testing::FileOp::create))
        return e;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

// Writes at the descriptor's position and may take only part of the data, so the caller has to
// loop over the rest.
IoResult write_some(int fd, const void* src, std::size_t count) {
    if (int e = testing::injected(testing::FileOp::write))
        return {0, e};
    for (;;) {
        ssize_t n = ::write(fd, src, count);
        if (n >= 0)
            return {static_cast<std::size_t>(n), 0};
        if (errno != EINTR)
            return {0, errno};
    }
}

int sync_file(int fd) {
    if (int e = testing::injected(testing::FileOp::sync))
        return e;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// EINTR counts as success: Linux has already released the descriptor, and a second close could hit
// one another thread has just opened.
int close_file(int fd) {
    int e = testing::injected(testing::FileOp::close);
    // The descriptor is released even when an injected failure is reported.
    if (::close(fd) != 0 && e == 0 && errno != EINTR)
        e = errno;
    return e;
}

int rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (int e = testing::injected(testing::FileOp::rename))
        return e;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int sync_folder(const std::filesystem::path& folder) {
    // An empty folder, the parent of a bare file name, stands for the current one.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int e = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot sync folders; the rename has happened regardless.
    return (e == EINVAL || e == EROFS) ? 0 : e;
}

// A folder that already exists is no error.
int create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return ec ? ec.value() : 0;
}

// Rewrites path in place at each hop. lstat looks at the link itself, so a missing name ends the
// walk with success as the file to create.
int resolve_write_target(std::filesystem::path& path) {
    // Bounds the walk, so links that form a circle end in ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return S_ISREG(st.st_mode) ? 0 : not_regular_file;
        std::error_code ec;
        std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec)
            return ec.value();
        // A link /a/l to ../b/f gives /a/../b/f; the ".." is left for the kernel to resolve.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return ELOOP;
}

namespace {

// Creates a file of a new name beside the target, never through a link; the name is returned in temp.
int create_temporary(const std::filesystem::path& target, std::filesystem::path& temp, int& fd) {
    // Process id, serial and random number together keep names apart between processes, between
    // threads and from leftovers of earlier runs.
    static std::atomic<std::uint32_t> serial{0};
    fd = -1;
    if (int e = testing::injected(testing::FileOp::create)) {
        temp = target;
        temp += ".tmp";
        return e;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::random_device random;
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%d-%u-%08x.tmp", static_cast<int>(::getpid()),
                      serial.fetch_add(1), static_cast<unsigned>(random()));
        temp = target;
        temp += suffix;
        do {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0)
            return 0;
        // Only a name already taken is worth another try; other errors would come back with a new
        // name too.
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

} // namespace

WriteResult write_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // One system call moves at most 64 MiB.
    constexpr std::size_t chunk_limit = 0x4000000;
    WriteResult result;
    auto stop = [&](WriteStep step, int error) {
        result.step = step;
        result.error = error;
        return result;
    };
    result.file = path;
    result.temp = path;
    // A provisional name, reported when a step before the temporary file's creation fails.
    result.temp += ".tmp";
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        if (int e = create_folders(parent))
            return stop(WriteStep::folder, e);
    }
    if (int e = resolve_write_target(result.file))
        return stop(WriteStep::target, e);
    int fd = -1;
    if (int e = create_temporary(result.file, result.temp, fd))
        return stop(WriteStep::create, e);
    // For failures once the temporary file exists; earlier ones use stop, as there is nothing to
    // remove.
    auto discard = [&](WriteStep step, int error) {
        ::unlink(result.temp.c_str());
        return stop(step, error);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // If each write takes all it is offered, 150 MiB go out as 64, 64 and 22 MiB. Empty input
        // skips the loop and yields an empty file.
        IoResult r = write_some(fd, bytes.data() + done, std::min(bytes.size() - done, chunk_limit));
        // A write of 0 bytes without an error becomes EIO, since retrying it could loop forever.
        if (r.error || r.bytes == 0) {
            close_file(fd);
            return discard(WriteStep::write, r.error ? r.error : EIO);
        }
        done += r.bytes;
    }
    // A failed flush or close means the data may not be on disk: the target keeps its old contents.
    int e = sync_file(fd);
    // Closed even after a failed sync, so the descriptor does not leak; the sync's error takes
    // precedence.
    int ce = close_file(fd);
    if (e == 0)
        e = ce;
    if (e)
        return discard(WriteStep::flush, e);
    if (int me = rename_path(result.temp, result.file))
        return discard(WriteStep::rename, me);
    const std::filesystem::path folder = result.file.parent_path();
    // The new contents are already in place here, so the outcome of this sync does not change the
    // result.
    sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
    return result;
}

namespace testing {

void inject_failure(FileOp op, int error, int times, int skip) {
    auto i = static_cast<std::size_t>(op);
    // times is stored last because a positive value there arms the failure; skip and error must be
    // set by then.
    seam().skip[i] = skip;
    seam().error[i] = error;
    seam().times[i] = times;
}

void clear_failures() {
    for (std::size_t i = 0; i < op_count; ++i) {
        seam().times[i] = 0;
        seam().skip[i] = 0;
        seam().error[i] = 0;
        seam().calls[i] = 0;
    }
}

std::uint64_t call_count(FileOp op) {
    return seam().calls[static_cast<std::size_t>(op)].load();
}

} // namespace testing

} // namespace host
