/*
 * Turns a ROM folder into a readable disc image without building the image on disk. Opening
 * follows an optional redirect to another folder, checks the folder found, computes a layout and
 * opens a host file for each non-empty entry. Reads then stitch together three sources by
 * position: the metadata held in memory, the open files, and zeros for the gaps. Nothing modifies
 * the disc once it has been built, so reads share its tables without locking.
 */
#include "native/disc/virtual_disc.h"

#include "common/error.h"
#include "common/files.h"
#include "host/folder.h"
#include "native/base/log.h"
#include "native/disc/rom_check.h"

#include <algorithm>
#include <cstring>

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t rom_reference_cap = 1048576;
constexpr std::string_view source_key = "source\t";

} // namespace

// Defined here because the header only forward-declares ReadOnlyFile, and destroying the
// unique_ptrs needs the complete type.
VirtualDisc::~VirtualDisc() = default;

std::shared_ptr<VirtualDisc> VirtualDisc::from_layout(IsoLayout layout, const fs::path& rom_folder,
                                                      const std::string& catalogue_number) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<VirtualDisc> disc(new VirtualDisc());
    disc->header_ = std::move(layout.metadata);
    disc->total_bytes_ = std::uint64_t{layout.total_sectors} * iso_sector_bytes;
    disc->rom_folder_ = rom_folder;
    for (const IsoFileEntry& entry : layout.file_entries) {
        // An empty file has no bytes to serve, so it gets no extent, open file or name; indexes
        // here can therefore differ from those in the layout.
        if (entry.size == 0)
            continue;
        auto file = std::make_unique<ReadOnlyFile>(entry.host_path);
        if (file->size() != entry.size)
            fail("'{}' changed size ({} bytes, {} expected)", path_to_utf8(entry.host_path), file->size(),
                 entry.size);
        // files_.size() is taken before the push below, so it is the index this file is about to
        // get. The binary search in read() relies on extents being in ascending start order, which
        // is the order of the layout's entries; nothing sorts them here.
        disc->extents_.push_back(
            {std::uint64_t{entry.sector} * iso_sector_bytes, entry.size, disc->files_.size()});
        disc->files_.push_back(std::move(file));
        disc->names_.push_back(entry.disc_path);
    }
    disc->description_ = fmt::format("{} from {} ({} files, {} bytes)", catalogue_number,
                                     path_to_utf8(rom_folder), disc->files_.size(), disc->total_bytes_);
    return disc;
}

std::uint64_t VirtualDisc::read(std::uint64_t offset, std::uint8_t* dst, std::uint64_t length) const {
    if (offset >= total_bytes_)
        return 0;
    // The check above keeps the subtraction from wrapping, and offset + length is never formed, so
    // a huge length cannot overflow.
    const std::uint64_t n = std::min(length, total_bytes_ - offset);
    std::uint64_t done = 0;
    while (done < n) {
        const std::uint64_t p = offset + done;
        const std::uint64_t wanted = n - done;
        std::uint64_t count;
        if (p < header_.size()) {
            count = std::min(header_.size() - p, wanted);
            std::memcpy(dst + done, header_.data() + p, count);
        } else {
            // Finds the first extent starting after p, so only the one before it can contain p.
            // With extents at 4096 (3000 bytes) and 8192, p = 7096 is just past the first file,
            // and the 1096 bytes up to 8192 are zeros.
            auto next = std::upper_bound(extents_.begin(), extents_.end(), p,
                                         [](std::uint64_t at, const DiscExtent& e) { return at < e.start; });
            if (next != extents_.begin() && p < std::prev(next)->start + std::prev(next)->size) {
                const DiscExtent& e = *std::prev(next);
                count = std::min(e.start + e.size - p, wanted);
                files_[e.file]->read_at(p - e.start, std::span(dst + done, count));
            } else {
                // Padding after a file, or any other byte no file covers.
                const std::uint64_t end = next == extents_.end() ? total_bytes_ : next->start;
                // end is greater than p in both cases, so count is at least 1 and the loop
                // advances.
                count = std::min(end - p, wanted);
                std::memset(dst + done, 0, count);
            }
        }
        done += count;
    }
    return n;
}

fs::path resolve_rom_reference(const fs::path& folder) {
    const fs::path reference = folder / "rom-reference.tsv";
    // A folder with its own SYSTEM.CNF is used as it stands, even if a reference file lies beside
    // it.
    if (host::path_kind(folder / "SYSTEM.CNF") == host::PathKind::regular ||
        host::path_kind(reference) != host::PathKind::regular)
        return folder;
    const std::vector<std::uint8_t> bytes = read_file(reference, rom_reference_cap);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a final newline, end is npos and substr takes the rest, so the last line is
        // still read.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.starts_with(source_key))
            continue;
        // A relative name belongs to the folder of the file that holds it, not to the working folder.
        const fs::path named(std::string(line.substr(source_key.size())));
        const fs::path rom = named.is_absolute() ? named : folder / named;
        log_line("ROM folder: '%s' names '%s' (rom-reference.tsv)", path_to_utf8(folder).c_str(),
                 path_to_utf8(rom).c_str());
        return rom;
    }
    fail("'{}' does not name the ROM folder (no 'source' line)", path_to_utf8(reference));
}

std::shared_ptr<VirtualDisc> open_virtual_disc(const fs::path& folder, std::string& error) {
    try {
        const fs::path rom = resolve_rom_reference(folder);
        const ExpectedDisc& expected = expected_disc();
        const RomReport report = validate_rom_folder(rom, RomCheckMode::quick, expected, {});
        if (!report.errors.empty()) {
            error = format_rom_report(report);
            return nullptr;
        }
        return VirtualDisc::from_layout(disc_files_from_rom(report.rom_folder, expected), report.rom_folder,
                                        expected.catalogue_number);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

} // namespace qor
