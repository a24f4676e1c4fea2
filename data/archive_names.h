// The dictionary of known names of the game data archive's records.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qor {

struct ArchiveName {
    std::uint32_t hash;    // the name hash as ZDIR.BIN stores it
    std::string_view name; // archive path, upper case, '\' between folders
    char grade;            // 'A' to 'D', kept with the name
};

// The compiled rows in no particular order (generated from data/archive-names.tsv or QOR_ARCHIVE_NAMES).
std::span<const ArchiveName> archive_name_rows();

} // namespace qor
