// Host files: thin calls over the operating system, each reporting an errno value (0 = success).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace host {

// Result of one transfer call: bytes moved, or the error that stopped it.
struct IoResult {
    std::size_t bytes = 0;
    int error = 0;
};

// Returned in place of an errno value when the path names something other than a regular file (a
// folder gives EISDIR).
inline constexpr int not_regular_file = -1;

// Opens a regular file without blocking on what it names (a FIFO, a device), and refuses anything else.
int open_for_read(const std::filesystem::path& path, int& fd);
int file_size(int fd, std::uint64_t& size);
// One positioned read of at most count bytes; retried on EINTR.
IoResult read_at(int fd, void* dest, std::size_t count, std::uint64_t offset);
// Creates or truncates the file for writing.
int create_for_write(const std::filesystem::path& path, int& fd);
// One write of at most count bytes; retried on EINTR.
IoResult write_some(int fd, const void* src, std::size_t count);
int sync_file(int fd);
int close_file(int fd);
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes the rename of an entry inside the folder durable.
int sync_folder(const std::filesystem::path& folder);
int create_folders(const std::filesystem::path& folder);

// Follows the path's symbolic links (relative ones against the link's folder) to the file a write
// replaces; a link that leads nowhere names the file to create. Returns not_regular_file when that file
// exists and is not a regular file, or the errno value that stopped the walk.
int resolve_write_target(std::filesystem::path& path);

// The step at which an atomic write stopped; `target` when the path names something that is neither a
// regular file nor a symbolic link to one.
enum class WriteStep { none, folder, target, create, write, flush, rename };
struct WriteResult {
    WriteStep step = WriteStep::none;
    int error = 0;
    std::filesystem::path temp; // the temporary file, once its name is chosen
    std::filesystem::path file; // the file that is replaced: the path, or what its links lead to
};
// Writes bytes to a temporary file of a unique name beside the file, flushes it to disk and renames it
// over the file; then makes the rename durable. A symbolic link is followed, so the file it leads to is
// replaced and the link stays. On any failure the file keeps its old contents and the temporary file is
// removed. The path should be absolute.
WriteResult write_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Test seam: since CI runs as root, failures of permissions cannot be provoked for real.
namespace testing {
// status, path_size, write_time, list_open and list_next are the path queries of host/folder.h;
// make_folder is the making of one folder by the memory card's files (host/card_files.h).
enum class FileOp {
    open_read,
    size,
    read,
    create,
    write,
    sync,
    close,
    rename,
    status,
    path_size,
    write_time,
    list_open,
    list_next,
    make_folder,
    count
};
// After `skip` calls that succeed, the next `times` calls of op fail with error (errno value).
void inject_failure(FileOp op, int error, int times = 1, int skip = 0);
void clear_failures();
// Number of calls made of op since the last clear_failures.
std::uint64_t call_count(FileOp op);
// Counts a call of op and returns the injected failure that is due, else 0; every host
// file-system call asks this first.
int injected(FileOp op);
} // namespace testing

} // namespace host
