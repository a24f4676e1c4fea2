// The index of the game data archive: KVXQOR/ZDIR.BIN read and checked against KVXQOR/ZZDATA.BIN.
#pragma once

#include "data/archive_names.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

class ReadOnlyFile;

inline constexpr std::uint64_t archive_sector_bytes = 2048;

// One 12-byte record of ZDIR.BIN.
struct ZdirRecord {
    std::uint32_t name_hash;
    std::uint32_t start_sector;
    std::uint32_t byte_size; // 0 marks an empty placeholder
};

struct ArchiveLayout {
    std::uint64_t record_count = 0;
    std::uint64_t unique_hashes = 0;
    std::uint64_t empty_records = 0;
    std::uint64_t extent_count = 0; // distinct (sector, size) pairs of records with data inside the archive
    std::uint64_t duplicate_records = 0;
    std::uint64_t unreferenced_sectors = 0;
    std::uint64_t end_sector = 0;
    std::uint64_t total_sectors = 0;
    bool sorted = true;
    std::vector<std::string> problems; // any one makes the index unusable
    std::vector<std::string> notes;
};

struct ArchiveKind {
    std::string_view kind;
    std::string_view description;
};

struct ArchiveEntry {
    std::uint32_t index = 0;
    std::uint32_t hash = 0;
    std::uint32_t sector = 0;
    std::uint32_t size = 0;
    std::string name;
    bool named = false;
    char grade = ' ';
    std::optional<std::uint32_t> duplicate_of;
    std::string_view kind;
    std::string_view description;
    std::uint8_t head[16] = {};
    std::uint8_t head_length = 0;
};

struct ArchiveIndex {
    std::vector<ArchiveEntry> archive_entries;
    ArchiveLayout layout; // problems always empty in a returned index
    std::shared_ptr<const ReadOnlyFile> archive;
};

// The dictionary sorted by hash; built once, on first use.
const std::vector<ArchiveName>& archive_names();
const ArchiveName* find_archive_name(std::span<const ArchiveName> dictionary, std::uint32_t hash);

std::vector<ZdirRecord> parse_zdir(std::span<const std::uint8_t> bytes);
ArchiveLayout check_zdir_layout(std::span<const ZdirRecord> records, std::uint64_t archive_size);
ArchiveIndex load_archive_index(const std::filesystem::path& rom_folder,
                                std::span<const ArchiveName> dictionary);

// Tests on a record's first bytes, shared by its naming and its kind: the head begins with magic; the
// head is non-empty and holds only tab, LF, CR and printable ASCII.
bool head_starts_with(std::span<const std::uint8_t> head, std::string_view magic);
bool is_text_head(std::span<const std::uint8_t> head);

// The kind of a record, from its name, its first bytes and its size.
ArchiveKind classify_archive_entry(std::string_view name, std::span<const std::uint8_t> head,
                                   std::uint32_t size);

} // namespace qor
