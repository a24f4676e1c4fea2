/*
 * Works on items relative to an open folder descriptor, so a folder keeps its identity even if its
 * path is renamed meanwhile. Functions that take an item's name check it with plain_name before
 * any system call, and many then ask injected for an error to return in place of the real step.
 * CardFolder owns its descriptor, whereas open_card_file hands out a bare one that the caller must
 * close. The functions that open something reset their result first, so a failure leaves a closed
 * folder or -1.
 */
#include "host/card_files.h"

#include "host/folder.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

using testing::FileOp;
using testing::injected;

// A signal can interrupt an open, which is then tried again. O_CLOEXEC keeps the descriptor out of
// programs started later; mode counts only when flags has O_CREAT.
int open_retrying(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void fill_status(const struct stat& st, ItemStatus& status) {
    if (S_ISREG(st.st_mode))
        status.kind = ItemKind::file;
    else if (S_ISDIR(st.st_mode))
        status.kind = ItemKind::folder;
    else if (S_ISLNK(st.st_mode))
        status.kind = ItemKind::link;
    else
        status.kind = ItemKind::other;
    status.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Widened to 64 bits before the multiplication; 2 s and 5 ns give 2'000'000'005.
    status.write_time_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    status.device = st.st_dev;
    status.inode = st.st_ino;
}

} // namespace

// The old descriptor is closed before the new one is taken over, and other is left at -1 so that
// its destructor does not close the same descriptor again. Without the self check, an object
// assigned to itself would close the folder it keeps.
CardFolder& CardFolder::operator=(CardFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

CardFolder::~CardFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

int open_folder(const std::filesystem::path& path, CardFolder& out) {
    out = CardFolder();
    if (int e = injected(FileOp::status))
        return e;
    int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    out = CardFolder(fd);
    return 0;
}

int open_subfolder(const CardFolder& folder, const std::string& name, CardFolder& out) {
    // This closes whatever out held, so out must not be the same object as folder.
    out = CardFolder();
    // O_NOFOLLOW covers only the last part of a path, so the name has to be checked before openat
    // sees it.
    if (!plain_name(name))
        return EINVAL;
    if (int e = injected(FileOp::status))
        return e;
    int fd = open_retrying(folder.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    out = CardFolder(fd);
    return 0;
}

int item_status(const CardFolder& folder, const std::string& name, ItemStatus& status) {
    status = {};
    if (!plain_name(name))
        return EINVAL;
    if (int e = injected(FileOp::status))
        return e;
    struct stat st;
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        // A name too long for the file system names nothing there.
        return errno == ENOENT || errno == ENAMETOOLONG ? 0 : errno;
    fill_status(st, status);
    return 0;
}

int open_status(int fd, ItemStatus& status) {
    status = {};
    if (int e = injected(FileOp::status))
        return e;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    fill_status(st, status);
    return 0;
}

int open_card_file(const CardFolder& folder, const std::string& name, bool create, bool truncate, int& fd) {
    fd = -1;
    if (!plain_name(name))
        return EINVAL;
    if (int e = injected(FileOp::create))
        return e;
    // O_NONBLOCK keeps a FIFO or device that was put in the card from blocking the open; it is refused
    // below anyway.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0) | (truncate ? O_TRUNC : 0);
    const int opened = open_retrying(folder.fd(), name.c_str(), flags, 0644);
    if (opened < 0)
        return errno;
    // The kind is read from the open descriptor and not from the name, so the item checked is the
    // one that will be used, even if the name is given to another item in between.
    struct stat st;
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(opened);
        return EINVAL;
    }
    ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    fd = opened;
    return 0;
}

int truncate_file(int fd) {
    return ::ftruncate(fd, 0) == 0 ? 0 : errno;
}

int make_card_folder(const CardFolder& folder, const std::string& name) {
    if (!plain_name(name))
        return EINVAL;
    if (int e = injected(FileOp::make_folder))
        return e;
    return ::mkdirat(folder.fd(), name.c_str(), 0755) == 0 ? 0 : errno;
}

// Walks down one folder at a time, holding only the current one open. It starts from a duplicate
// of base, so base stays open and an empty names gives out a second descriptor of base itself.
// Folders made before a failure stay in place.
int open_or_make_folders(const CardFolder& base, const std::vector<std::string>& names, CardFolder& out) {
    out = CardFolder();
    int fd = ::fcntl(base.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    CardFolder here(fd);
    for (const std::string& name : names) {
        CardFolder next;
        int e = open_subfolder(here, name, next);
        if (e == ENOENT) {
            e = make_card_folder(here, name);
            // EEXIST means that another process made the item after the first try; opening it
            // again decides whether it is a folder or must be refused.
            if (e == 0 || e == EEXIST)
                e = open_subfolder(here, name, next);
        }
        if (e)
            return e;
        // Closes the parent. A separate next is needed because open_subfolder clears its result
        // before it uses the folder it starts from.
        here = std::move(next);
    }
    out = std::move(here);
    return 0;
}

int list_names(const CardFolder& folder, std::vector<std::string>& names) {
    names.clear();
    if (int e = injected(FileOp::list_open))
        return e;
    // The listing reads through a descriptor of its own, so the folder's stays where it was.
    int fd = open_retrying(folder.fd(), ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    // On success the stream owns fd and closedir closes it. On failure fd is still ours, and errno
    // is saved first because close may change it.
    if (dir == nullptr) {
        int e = errno;
        ::close(fd);
        return e;
    }
    int e = 0;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno that was zero
        // beforehand tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            e = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        if ((e = injected(FileOp::list_next)))
            break;
    }
    ::closedir(dir);
    // After an error names still holds what was read up to then, so callers must go by the
    // returned value.
    std::sort(names.begin(), names.end());
    return e;
}

// A write may be short without an error: if 300 of 512 bytes are taken, the result is {300, 0},
// and the caller has to go on at offset + 300.
IoResult write_at(int fd, const void* src, std::size_t count, std::uint64_t offset) {
    if (int e = injected(FileOp::write))
        return {0, e};
    for (;;) {
        ssize_t n = ::pwrite(fd, src, count, static_cast<off_t>(offset));
        if (n >= 0)
            return {static_cast<std::size_t>(n), 0};
        if (errno != EINTR)
            return {0, errno};
    }
}

int remove_item(const CardFolder& folder, const std::string& name) {
    if (!plain_name(name))
        return EINVAL;
    struct stat st;
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // unlinkat removes a folder only with AT_REMOVEDIR and refuses that flag for anything else,
    // hence the look at the kind. A link is removed itself, not its target.
    return ::unlinkat(folder.fd(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

} // namespace host
