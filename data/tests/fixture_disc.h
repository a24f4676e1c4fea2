// Fixture discs for tests: a disc folder made from any test program, and the table that matches it.
#pragma once

#include "data/expected_disc.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace qor::testing {

// One 12-byte record of KVXQOR/ZDIR.BIN.
struct ZdirEntry {
    std::uint32_t hash;
    std::uint32_t sector;
    std::uint32_t size;
};

std::vector<std::uint8_t> zdir_bytes(std::span<const ZdirEntry> records);

// The fixture archive's directory: eight sectors covered exactly, in sector order, with a placeholder,
// a repeated record, and data of several kinds (LZC bundle, movie, text, texture pack).
std::span<const ZdirEntry> fixture_zdir();
inline constexpr std::uint64_t fixture_archive_sectors = 8;

// The file of the fixture disc that holds the sample program's sound (a short PS-ADPCM chime, made at
// build time); the file is optional on the disc, so a disc without it still runs.
inline constexpr std::string_view fixture_sound_path = "KVXQOR/IRX243/VSSVER.SCC";

// Writes the disc folder at every path of the built-in table: SYSTEM.CNF with the boot line, the
// program as SLUS_990.01, KVXQOR/ZDIR.BIN and KVXQOR/ZZDATA.BIN as above, the sound at
// fixture_sound_path, and a small file of its own bytes at every other path. Returns the matching table
// (table_of_folder of the folder).
ExpectedDisc make_fixture_disc(const std::filesystem::path& program, const std::filesystem::path& folder);

// The table of a folder: the built-in table's rows whose file is present, with the size and SHA-256
// of the file found.
ExpectedDisc table_of_folder(const std::filesystem::path& folder);

// Writes a folder whose files have the sizes of the built-in table: SYSTEM.CNF as on the disc, a
// ZDIR.BIN whose 405 records cover the whole archive, the archive as a sparse file, and zero-filled
// files elsewhere. The folder takes about 5 MB of real space.
void make_designed_size_disc(const std::filesystem::path& folder);

// Writes a table file that QOR_TEST_EXPECTED_DISC can name.
void write_table(const std::filesystem::path& path, const ExpectedDisc& disc);

} // namespace qor::testing
