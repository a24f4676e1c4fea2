// The disc the game reads: the files of a ROM folder presented as one ISO 9660 image. Its metadata
// sectors are held in memory; file sectors are read from the host files when asked for.
#pragma once

#include "native/disc/iso_layout.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qor {

class ReadOnlyFile;

struct DiscExtent {
    std::uint64_t start; // byte offset of the file in the image
    std::uint64_t size;  // the file's size in bytes
    std::uint64_t file;  // index into the disc's open files
};

class VirtualDisc {
public:
    ~VirtualDisc();
    VirtualDisc(const VirtualDisc&) = delete;
    VirtualDisc& operator=(const VirtualDisc&) = delete;

    // Copies image bytes from offset into dst: min(length, total_bytes - offset) of them, none when
    // offset is at or past the end; returns the count. Takes no lock: the disc never changes and host
    // reads are positioned. Throws the host file's error when a read fails.
    std::uint64_t read(std::uint64_t offset, std::uint8_t* dst, std::uint64_t length) const;

    const std::string& description() const { return description_; }
    std::uint64_t total_bytes() const { return total_bytes_; }
    // The folder the disc was made from, after the redirect and the folder rules: the one folder the
    // runtime also loads the program from.
    const std::filesystem::path& rom_folder() const { return rom_folder_; }
    const std::vector<DiscExtent>& extents() const { return extents_; }
    const std::vector<std::string>& names() const { return names_; }

    // Opens every non-empty file of the layout; each must still have the layout's size.
    static std::shared_ptr<VirtualDisc> from_layout(IsoLayout layout, const std::filesystem::path& rom_folder,
                                                    const std::string& catalogue_number);

private:
    VirtualDisc() = default;

    std::vector<std::uint8_t> header_;
    std::vector<DiscExtent> extents_;
    std::vector<std::unique_ptr<ReadOnlyFile>> files_;
    std::vector<std::string> names_;
    std::uint64_t total_bytes_ = 0;
    std::string description_;
    std::filesystem::path rom_folder_;
};

// The disc of the folder given to the runtime, or null with error set to the reason (never throws
// for a bad folder): the rom-reference.tsv redirect, the quick check against the expected disc
// (whose report is the error when it finds errors), the layout, and every file opened.
std::shared_ptr<VirtualDisc> open_virtual_disc(const std::filesystem::path& folder, std::string& error);

// The folder to use for folder: itself, or the folder its rom-reference.tsv names. A relative name
// is taken relative to the folder that holds rom-reference.tsv. Only one level is followed.
std::filesystem::path resolve_rom_reference(const std::filesystem::path& folder);

} // namespace qor
