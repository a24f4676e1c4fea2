// Copies and moves of files and folders that never lose data: every copy lands under a temporary name
// and takes its real name only when complete and on disk, and nothing replaces an existing folder.
// Each call reports an errno value (0 = success) and goes through host/file's failure seam.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace host {

// Told the bytes copied so far after each chunk; returning false cancels the copy.
using CopyProgress = std::function<bool(std::uint64_t bytes_so_far)>;

// Copies the regular file from (never following a link there) to a temporary file beside to, flushes
// it to disk and renames it over to. A cancelled copy (ECANCELED) or a failed one leaves neither a
// temporary file nor a changed target.
int copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
              const CopyProgress& progress = {});

// Renames from to to unless to exists (EEXIST), also when to is an empty folder.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

namespace testing {
// rename_no_replace acts as on a file system without RENAME_NOREPLACE.
void rename_without_noreplace(bool without);
} // namespace testing

// Copies the folder from, with everything below it, into the new folder to (EEXIST when to exists):
// into a temporary folder beside to, renamed to it when complete. Symbolic links are copied as links,
// never followed.
int copy_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the file, folder (with everything below it) or symbolic link from to to, never replacing
// anything at to (EEXIST), also an empty folder. Links are moved as links, never followed. Across file
// systems (EXDEV) the item is copied as copy_folder does and the source is removed once the copy is in
// place.
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace host
