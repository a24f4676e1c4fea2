/*
 * Turns the archive's directory file into a list of checked, named and classified entries.
 * load_archive_index drives it: parse_zdir splits the bytes into records, check_zdir_layout
 * compares them with the size of the data file, and only if that finds no problem is the head of
 * each record read. The head and the name found by hash then decide the kind. Damage that makes
 * the index unusable ends in fail, while oddities that do no harm are kept as notes in the layout.
 */
#include "native/disc/archive_index.h"

#include "common/byte_view.h"
#include "common/error.h"
#include "common/files.h"
#include "host/folder.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t zdir_record_bytes = 12;
// A directory of this many records is 12,000,000 bytes, well under zdir_cap, so the count check in
// parse_zdir is the tighter limit.
constexpr std::uint64_t zdir_max_records = 1000000;
constexpr std::uint64_t zdir_cap = 67108864;

// Rounds up: 0 bytes take no sector, 2048 take one and 2049 take two.
std::uint64_t sectors_of(std::uint64_t bytes) {
    return (bytes + archive_sector_bytes - 1) / archive_sector_bytes;
}

// The extension of a record missing from the dictionary, guessed from its first bytes.
std::string_view unnamed_extension(std::span<const std::uint8_t> head) {
    if (head_starts_with(head, "COMP"))
        return "LZC";
    if (head_starts_with(head, "RIFF"))
        return "AVI";
    if (is_text_head(head))
        return "TXT";
    return "BIN";
}

} // namespace

const std::vector<ArchiveName>& archive_names() {
    // A function-local static is initialised once even if several threads arrive together. The
    // order by hash is what the binary search in find_archive_name depends on.
    static const std::vector<ArchiveName> names = [] {
        std::span<const ArchiveName> rows = archive_name_rows();
        std::vector<ArchiveName> sorted(rows.begin(), rows.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const ArchiveName& a, const ArchiveName& b) { return a.hash < b.hash; });
        return sorted;
    }();
    return names;
}

// The dictionary must be sorted by hash. The result points into the dictionary's own storage, so
// it is valid only as long as that is; an unknown hash gives null.
const ArchiveName* find_archive_name(std::span<const ArchiveName> dictionary, std::uint32_t hash) {
    auto it = std::lower_bound(dictionary.begin(), dictionary.end(), hash,
                               [](const ArchiveName& n, std::uint32_t h) { return n.hash < h; });
    return it != dictionary.end() && it->hash == hash ? &*it : nullptr;
}

std::vector<ZdirRecord> parse_zdir(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        fail("ZDIR.BIN is empty");
    // With a whole number of records the loop below can read three words at each step without
    // passing the end; 36 bytes give 3 records.
    if (bytes.size() % zdir_record_bytes != 0)
        fail("ZDIR.BIN is {} bytes, which is not a multiple of the {}-byte record size (file truncated or "
             "not a "
             "Vantrelle 2 ZDIR)",
             bytes.size(), zdir_record_bytes);
    const std::uint64_t count = bytes.size() / zdir_record_bytes;
    if (count > zdir_max_records)
        fail("ZDIR.BIN claims {} records - not a plausible directory", count);
    ByteView view{bytes.data(), bytes.size()};
    std::vector<ZdirRecord> records;
    records.reserve(count);
    for (std::uint64_t at = 0; at < bytes.size(); at += zdir_record_bytes)
        records.push_back({view.read_u32(at), view.read_u32(at + 4), view.read_u32(at + 8)});
    return records;
}

// Does not fail by itself: it gathers everything it finds, so that the caller can report several
// problems at once. The first pass looks at single records, the second at the distinct extents in
// sector order.
ArchiveLayout check_zdir_layout(std::span<const ZdirRecord> records, std::uint64_t archive_size) {
    ArchiveLayout layout;
    layout.record_count = records.size();
    layout.total_sectors = archive_size / archive_sector_bytes;
    if (archive_size % archive_sector_bytes != 0)
        layout.notes.push_back(fmt::format("ZZDATA.BIN size {} is not a multiple of {} bytes", archive_size,
                                           archive_sector_bytes));

    std::unordered_map<std::uint32_t, std::uint32_t> first_size; // hash -> size of its first record
    // A set, so records that share the same sector and size count as one extent and not as an
    // overlap. The same sector with two sizes does count as one.
    std::set<std::pair<std::uint32_t, std::uint32_t>> extents;   // (sector, size)
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ZdirRecord& r = records[i];
        if (i > 0 && r.start_sector < records[i - 1].start_sector)
            layout.sorted = false;
        // emplace keeps the first size seen for a hash, so each repeat is compared with the first
        // record and not with the one before it.
        auto [seen, fresh] = first_size.emplace(r.name_hash, r.byte_size);
        if (!fresh) {
            ++layout.duplicate_records;
            if (r.byte_size != seen->second)
                layout.problems.push_back(
                    fmt::format("record {} repeats hash {:08X} with a different size ({} vs {})", i,
                                r.name_hash, r.byte_size, seen->second));
        }
        // Empty records take part in the order and duplicate checks above, but their sector is not
        // checked and they add no extent.
        if (r.byte_size == 0) {
            ++layout.empty_records;
            continue;
        }
        const std::uint64_t start = std::uint64_t{r.start_sector} * archive_sector_bytes;
        // Testing start first keeps the unsigned subtraction from wrapping.
        if (start > archive_size || archive_size - start < r.byte_size)
            layout.problems.push_back(fmt::format(
                "record {} (hash {:08X}) points outside ZZDATA.BIN: sector {} + {} bytes, file has {} bytes",
                i, r.name_hash, r.start_sector, r.byte_size, archive_size));
        else
            extents.emplace(r.start_sector, r.byte_size);
    }
    layout.unique_hashes = first_size.size();
    layout.extent_count = extents.size();
    if (!layout.sorted)
        layout.notes.push_back("records are not sorted by sector");

    // The end of the furthest extent so far. Extents of 3000 bytes at sector 0 and 2048 bytes at
    // sector 5 end at 2 and 6, which leaves a gap of 3 sectors; in an archive of 8 sectors the
    // tail adds 2 more.
    std::uint64_t end = 0;
    for (auto [sector, size] : extents) {
        if (sector < end)
            layout.problems.push_back(fmt::format(
                "extent at sector {} ({} bytes) overlaps the previous extent, which ends at sector {}",
                sector, size, end));
        else
            layout.unreferenced_sectors += sector - end;
        // The maximum matters when a short extent lies inside a longer one: the end must not move
        // back.
        end = std::max(end, sector + sectors_of(size));
    }
    layout.end_sector = end;
    // total_sectors is rounded down, so an extent in a final partial sector can end one past it;
    // the test keeps the subtraction from wrapping.
    if (end < layout.total_sectors)
        layout.unreferenced_sectors += layout.total_sectors - end;
    if (layout.unreferenced_sectors > 0)
        layout.notes.push_back(fmt::format("{} sectors of ZZDATA.BIN are not referenced by any record",
                                           layout.unreferenced_sectors));
    return layout;
}

ArchiveIndex load_archive_index(const fs::path& rom_folder, std::span<const ArchiveName> dictionary) {
    const fs::path zdir_path = rom_folder / "KVXQOR" / "ZDIR.BIN";
    const fs::path data_path = rom_folder / "KVXQOR" / "ZZDATA.BIN";
    for (const fs::path& p : {zdir_path, data_path})
        if (host::path_kind(p) != host::PathKind::regular)
            fail("'{}' not found - the ROM folder must be the extracted disc root (SYSTEM.CNF, SLUS_990.01 "
                 "and the "
                 "KVXQOR folder)",
                 path_to_utf8(p));
    std::vector<ZdirRecord> records = parse_zdir(read_file(zdir_path, zdir_cap));

    ArchiveIndex index;
    auto archive = std::make_shared<const ReadOnlyFile>(data_path);
    // The index shares ownership of the open file, so entries can be read through it later.
    index.archive = archive;
    index.layout = check_zdir_layout(records, archive->size());
    const std::vector<std::string>& problems = index.layout.problems;
    if (!problems.empty()) {
        std::string listed;
        // The message lists at most five problems but gives the full count.
        for (std::size_t i = 0; i < problems.size() && i < 5; ++i)
            listed += "\n  - " + problems[i];
        fail("ZDIR.BIN does not match ZZDATA.BIN ({} problem(s)) - the dump is damaged or the two files come "
             "from "
             "different discs:{}",
             problems.size(), listed);
    }

    // Maps a hash to the first record that has it. If records 3, 7 and 9 share a hash, both 7 and
    // 9 get duplicate_of 3.
    std::unordered_map<std::uint32_t, std::uint32_t> first_index;
    index.archive_entries.reserve(records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        const ZdirRecord& r = records[i];
        ArchiveEntry& e = index.archive_entries.emplace_back();
        e.index = i;
        e.hash = r.name_hash;
        e.sector = r.start_sector;
        e.size = r.byte_size;
        // At most the 16 bytes of head; a 5-byte record gives 5.
        e.head_length = static_cast<std::uint8_t>(std::min<std::uint32_t>(r.byte_size, sizeof e.head));
        std::span<std::uint8_t> head(e.head, e.head_length);
        // An empty record's sector was never checked against the file, so nothing is read for it.
        if (e.head_length > 0)
            archive->read_at(std::uint64_t{r.start_sector} * archive_sector_bytes, head);
        if (const ArchiveName* known = find_archive_name(dictionary, r.name_hash)) {
            e.name = known->name;
            e.named = true;
            e.grade = known->grade;
        } else {
            e.name = fmt::format("_UNNAMED\\{:08X}.{}", r.name_hash, unnamed_extension(head));
        }
        // Needs the final name, since its folder and extension take part in the choice of the
        // kind.
        ArchiveKind kind = classify_archive_entry(e.name, head, e.size);
        e.kind = kind.kind;
        e.description = kind.description;
        auto [first, fresh] = first_index.emplace(r.name_hash, i);
        if (!fresh)
            e.duplicate_of = first->second;
    }
    return index;
}

} // namespace qor
