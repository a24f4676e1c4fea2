// The ISO 9660 image shown to the game: its metadata sectors built in memory, and where each disc
// file lies. Interchange level 1, 2048-byte sectors, one primary volume descriptor, no extensions.
#pragma once

#include "data/expected_disc.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

inline constexpr std::uint64_t iso_sector_bytes = 2048;

struct IsoDate {
    std::int32_t year = 2002;
    std::int32_t month = 1;
    std::int32_t day = 1;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    bool operator==(const IsoDate&) const = default;
};

struct DiscFile {
    std::string disc_path; // upper case, '/' between components
    std::filesystem::path host_path;
    std::uint64_t size = 0;
    IsoDate date;
};

struct IsoDirNode {
    std::string name; // empty for the root
    std::uint64_t parent = 0;
    std::map<std::string, std::uint64_t> subdirs; // name -> node index
    std::map<std::string, std::uint64_t> files;   // name -> DiscFile index
    std::uint32_t extent = 0;
    std::uint32_t size = 0;   // a multiple of the sector size
    std::uint16_t number = 0; // 1-based position in the path table
    IsoDate date;
};

struct IsoFileEntry {
    std::string disc_path;
    std::filesystem::path host_path;
    std::uint32_t sector = 0; // 0 for an empty file
    std::uint64_t size = 0;
};

struct IsoLayout {
    std::vector<std::uint8_t> metadata;     // the image up to the first file sector
    std::vector<IsoFileEntry> file_entries; // ascending sector, empty files first
    std::uint32_t total_sectors = 0;
};

// The supported disc as found in the folder: every expected file that is present (a missing
// optional one is left out), with the table's sizes.
IsoLayout disc_files_from_rom(const std::filesystem::path& rom_folder, const ExpectedDisc& expected);

IsoLayout build_iso_layout(std::vector<DiscFile> files, std::string volume_id, std::string system_id);

// The last write time of the file as a UTC calendar date; 2002-01-01 00:00:00 when it cannot be had.
IsoDate file_date(const std::filesystem::path& path);

// Writes one directory record at position, first moving to the next sector when the record would
// cross a sector boundary; advances position past the record.
void write_dir_record(IsoLayout& layout, std::uint64_t& position, std::span<const std::uint8_t> name,
                      std::uint32_t extent, std::uint32_t size, bool directory, const IsoDate& date);
// Writes a 17-byte volume date.
void write_iso_datetime(IsoLayout& layout, std::uint64_t position, const IsoDate& date);

IsoDate later_date(const IsoDate& a, const IsoDate& b);
bool is_iso_name_char(char c);
void check_iso_file_name(std::string_view disc_path, std::string_view name);
// The record names of a directory after "." and "..": sub-directories as they are, files with ";1",
// sorted together byte-wise.
std::vector<std::string> sorted_record_names(const IsoDirNode& directory);

} // namespace qor
