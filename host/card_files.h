// Files of the memory card: items reached one folder at a time from a folder held open, never through
// a symbolic link, so a name the game chose cannot lead out of the card. Each call reports an errno
// value (0 = success) and goes through host/file's failure seam.
#pragma once

#include "host/file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// A folder held open by descriptor; closed with the object.
class CardFolder {
public:
    CardFolder() = default;
    explicit CardFolder(int fd) : fd_(fd) {}
    CardFolder(CardFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    CardFolder& operator=(CardFolder&& other) noexcept;
    CardFolder(const CardFolder&) = delete;
    CardFolder& operator=(const CardFolder&) = delete;
    ~CardFolder();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Opens the folder at path, following links on the way (where the card lives is the user's choice).
int open_folder(const std::filesystem::path& path, CardFolder& out);
// Opens the folder name inside folder; a link there is refused (ELOOP), anything but a folder ENOTDIR.
int open_subfolder(const CardFolder& folder, const std::string& name, CardFolder& out);

enum class ItemKind { none, file, folder, link, other };

struct ItemStatus {
    ItemKind kind = ItemKind::none;
    std::uint64_t size = 0;
    std::int64_t write_time_ns = 0; // nanoseconds since 1970 (UTC)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The item name inside folder as it is, a link never followed; a missing item is kind none and 0.
int item_status(const CardFolder& folder, const std::string& name, ItemStatus& status);
// The status of an open file or folder.
int open_status(int fd, ItemStatus& status);

// Opens the regular file name inside folder for reading and writing (the seam's create step). With
// create a missing file is made, with truncate the file is emptied; a link, a folder or anything but
// a regular file is refused.
int open_card_file(const CardFolder& folder, const std::string& name, bool create, bool truncate, int& fd);
// Empties an open file.
int truncate_file(int fd);
// Makes the one folder name inside folder (the seam's make_folder step).
int make_card_folder(const CardFolder& folder, const std::string& name);
// Opens the folder names[0]/names[1]/... below base, making the missing ones; links are never followed.
int open_or_make_folders(const CardFolder& base, const std::vector<std::string>& names, CardFolder& out);

// The names inside folder, sorted byte-wise, without "." and "..".
int list_names(const CardFolder& folder, std::vector<std::string>& names);

// One positioned write of at most count bytes (the seam's write step); retried on EINTR.
IoResult write_at(int fd, const void* src, std::size_t count, std::uint64_t offset);

// Removes the file or empty folder name inside folder.
int remove_item(const CardFolder& folder, const std::string& name);

} // namespace host
