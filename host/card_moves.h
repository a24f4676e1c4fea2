// Moves that never replace what is already at the target and never lose the item: a rename, and across
// file systems a copy that takes the target's name only when complete and on disk, then the removal of
// the source. Each call reports an errno value (0 = success) and goes through host/file's failure seam.
#pragma once

#include <filesystem>

namespace host {

// Moves the file, folder (with everything below it) or symbolic link from to to; EEXIST when anything
// is at to, also an empty folder, which a plain rename would replace. Links are moved as links, never
// followed.
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace host
