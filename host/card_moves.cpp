/*
 * Tries a plain rename first and falls back to copying only when that reports EXDEV. The copy is
 * built by copy_item, which calls itself for folders and copy_regular for files. The source is
 * removed as the last step, so a failure before that leaves it whole and takes only the partial
 * copy away.
 */
#include "host/card_moves.h"

#include "host/file.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace host {

namespace {

namespace fs = std::filesystem;

// lstat also finds a link whose target is missing, which must count as occupying the name.
bool exists_unfollowed(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int copy_regular(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    int out = -1;
    int e = create_for_write(to, out);
    constexpr std::size_t chunk = 1 << 20;
    auto buffer = std::make_unique<std::uint8_t[]>(chunk);
    for (std::uint64_t offset = 0; e == 0;) {
        IoResult r = read_at(in, buffer.get(), chunk, offset);
        if (r.error || r.bytes == 0) {
            e = r.error;
            break;
        }
        for (std::size_t done = 0; e == 0 && done < r.bytes;) {
            IoResult w = write_some(out, buffer.get() + done, r.bytes - done);
            // A write that takes nothing without an error becomes EIO, as the loop would otherwise
            // never end.
            e = w.error ? w.error : (w.bytes == 0 ? EIO : 0);
            done += w.bytes;
        }
        offset += r.bytes;
    }
    ::close(in);
    if (out >= 0) {
        if (e == 0)
            e = sync_file(out);
        // Closed after a failure too, but the first error is the one returned. The sync comes
        // before the close because it needs the open descriptor.
        int ce = close_file(out);
        if (e == 0)
            e = ce;
    }
    return e;
}

// Copies from to the new item to, links as links.
int copy_item(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(from, ec);
        if (ec)
            return ec.value();
        return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISREG(st.st_mode))
        return copy_regular(from, to);
    if (!S_ISDIR(st.st_mode))
        return EINVAL;
    if (::mkdir(to.c_str(), 0755) != 0)
        return errno;
    std::error_code ec;
    // A failed increment also ends the loop, so ec is looked at again afterwards to tell an error
    // from the end of the folder.
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        if (int e = copy_item(it->path(), to / it->path().filename()))
            return e;
    }
    return ec ? ec.value() : 0;
}

} // namespace

int move_no_replace(const fs::path& from, const fs::path& to) {
    if (exists_unfollowed(to))
        return EEXIST;
    int e = rename_path(from, to);
    if (e != EXDEV)
        return e;
    // Across file systems: a copy under a temporary name beside the target, renamed into place when
    // complete, then the source removed.
    fs::path temp = to;
    temp += ".moving";
    std::error_code ec;
    // Remains of an interrupted move would make mkdir or symlink fail with EEXIST.
    fs::remove_all(temp, ec);
    if ((e = copy_item(from, temp)) == 0) {
        sync_folder(temp.parent_path());
        // Looked at again because the copy can take long and rename would replace a file that
        // appeared meanwhile.
        e = exists_unfollowed(to) ? EEXIST : (::rename(temp.c_str(), to.c_str()) == 0 ? 0 : errno);
    }
    if (e) {
        fs::remove_all(temp, ec);
        return e;
    }
    sync_folder(to.parent_path());
    fs::remove_all(from, ec);
    // An error here means the source was not fully removed; the target is already complete.
    return ec ? ec.value() : 0;
}

} // namespace host
