// File-system queries by path: kinds, sizes, dates and folder listings. None of them throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

enum class PathKind { none, regular, directory, other };

// The kind of what the path names, following symbolic links; a path that does not exist, or whose
// status cannot be read, is none.
PathKind path_kind(const std::filesystem::path& path);

// Size of the file the path names (links followed); returns an errno value (0 = success).
int path_size(const std::filesystem::path& path, std::uint64_t& size);

// Last write time of the file the path names (links followed); returns an errno value.
int write_time(const std::filesystem::path& path, std::filesystem::file_time_type& time);

struct FolderListing {
    std::vector<std::filesystem::path> entries; // full paths, sorted byte-wise
    int open_error = 0;                         // the folder could not be opened: no entries
    int next_error = 0;                         // the listing broke off after the entries it has
};

// The direct entries of a folder.
FolderListing list_folder(const std::filesystem::path& folder);

// A name that is one item of its folder: never empty, ".", ".." or holding a separator or a NUL.
bool plain_name(const std::string& name);

} // namespace host
