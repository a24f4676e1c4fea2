/*
 * Builds disc folders for tests and the tables that describe them. The compiled table supplies the
 * paths; one builder fills them with small made-up content and then hashes what it wrote, while
 * the other matches the compiled sizes and leaves most content zero. Both take the boot record
 * from the disc's own fields and encode the archive directory with the same function. A table can
 * then be saved as text for a later run to load.
 */
#include "data/tests/fixture_disc.h"

#include "common/error.h"
#include "common/files.h"
#include "common/sha256.h"
#include "data/disc_tables.h"
#include "host/folder.h"

#include <fmt/format.h>

#include <array>
#include <fstream>

namespace qor::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t sound_ram_bytes = 0x200000; // more would not fit where it is played

// Apart from the repeat, each record starts where the one before ends once its size is rounded up
// to whole 2048-byte sectors: 2148 bytes take sectors 0-1, 6144 bytes take 3-5 and 4089 bytes take
// 6-7, eight in all. fixture_archive places its data at these sectors, so change both together.
constexpr std::array<ZdirEntry, 6> fixture_records{{
    {0x1A2B3C01, 0, 2048 + 100},   // LZC bundle, two sectors
    {0x1A2B3C02, 2, 2048},         // movie
    {0x1A2B3C02, 2, 2048},         // the movie's record again
    {0x1A2B3C03, 3, 0},            // placeholder
    {0x1A2B3C04, 3, 3 * 2048},     // text
    {0x1A2B3C05, 6, 2 * 2048 - 7}, // texture pack
}};

// The vector must already reach at + text.size(), since copying does not grow it.
void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<std::uint8_t> fixture_archive() {
    std::vector<std::uint8_t> bytes(fixture_archive_sectors * 2048, 0);
    put(bytes, 0, "COMP fixture bundle");
    put(bytes, 2 * 2048, "RIFF fixture movie");
    // The phrase is 13 characters long without its terminating null. It is indexed by absolute
    // position, so the region starts inside it: 6144 % 13 is 8, the first letter of "text".
    for (std::size_t i = 3 * 2048; i < 6 * 2048; ++i)
        bytes[i] = static_cast<std::uint8_t>("fixture text\n"[i % 13]);
    // The length is given because the second byte is zero; without it the view would end after one
    // byte.
    put(bytes, 6 * 2048, std::string_view("\x01\x00\x30\xB0", 4));
    return bytes;
}

// Fixture files are written plainly: a test folder needs no flush to disk, and tests make many.
void put_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one test covers them as
    // well as the flush. The destructor would drop such an error silently.
    if (!out.flush())
        fail("cannot write the fixture file '{}'", path_to_utf8(path));
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The boot record as the supported disc has it (57 bytes).
std::vector<std::uint8_t> system_cnf(const ExpectedDisc& disc) {
    // With their CR LF ends the lines take 31, 12 and 14 bytes.
    return bytes_of(fmt::format("BOOT2 = cdrom0:\\{};1\r\nVER = {}\r\nVMODE = {}\r\n", disc.boot_file,
                                disc.version, disc.video_mode));
}

// A module stand-in: its own path repeated, of a length that differs from file to file.
std::vector<std::uint8_t> module_bytes(std::string_view path, std::size_t index) {
    std::string text;
    // Row 0 gets 64 bytes, row 1 gets 101 and row 26 gets 1026. Whole lines are added until the
    // text is long enough, then the excess is cut off.
    const std::size_t length = 64 + 37 * index;
    while (text.size() < length)
        text += fmt::format("fixture {}\n", path);
    text.resize(length);
    return bytes_of(text);
}

} // namespace

// Each field is written low byte first, so the result does not depend on the host's byte order or
// struct layout: 0x1A2B3C01 becomes 01 3C 2B 1A.
std::vector<std::uint8_t> zdir_bytes(std::span<const ZdirEntry> records) {
    std::vector<std::uint8_t> bytes;
    for (const ZdirEntry& r : records)
        for (std::uint32_t v : {r.hash, r.sector, r.size})
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return bytes;
}

std::span<const ZdirEntry> fixture_zdir() {
    return fixture_records;
}

ExpectedDisc make_fixture_disc(const fs::path& program, const fs::path& folder) {
    const ExpectedDisc& shape = built_in_expected_disc();
    for (std::size_t i = 0; i < shape.files.size(); ++i) {
        const std::string& path = shape.files[i].path;
        std::vector<std::uint8_t> bytes;
        if (path == "SYSTEM.CNF")
            bytes = system_cnf(shape);
        else if (path == shape.boot_file)
            bytes = read_file(program, 0x4000000);
        else if (path == "KVXQOR/ZDIR.BIN")
            bytes = zdir_bytes(fixture_records);
        else if (path == "KVXQOR/ZZDATA.BIN")
            bytes = fixture_archive();
        else if (path == fixture_sound_path)
            bytes = read_file(QOR_SAMPLE_SOUND, sound_ram_bytes);
        else
            bytes = module_bytes(path, i);
        put_file(folder / path, bytes);
    }
    // Files already in the folder at paths outside the compiled table are neither removed nor
    // listed.
    return table_of_folder(folder);
}

ExpectedDisc table_of_folder(const fs::path& folder) {
    std::vector<ExpectedFile> files;
    for (const ExpectedFile& row : built_in_expected_disc().files) {
        fs::path file = folder / row.path;
        // A skipped row makes the result shorter than the compiled table, so later rows no longer
        // share an index with it.
        if (host::path_kind(file) != host::PathKind::regular)
            continue;
        ReadOnlyFile in(file);
        Sha256 hash;
        std::vector<std::uint8_t> chunk(1 << 22);
        // Hashing in 4 MiB pieces keeps a large archive out of memory; a 10 MiB file is read as 4,
        // 4 and 2. An empty file is never read and gets the digest of empty input.
        for (std::uint64_t at = 0; at < in.size(); at += chunk.size()) {
            std::span<std::uint8_t> piece(chunk.data(),
                                          std::min<std::uint64_t>(chunk.size(), in.size() - at));
            in.read_at(at, piece);
            hash.update(piece);
        }
        // The false is a placeholder: expected_disc_with_files sets the flag from the path.
        files.push_back({row.path, in.size(), to_hex(hash.finish()), false});
    }
    return expected_disc_with_files(std::move(files));
}

void make_designed_size_disc(const fs::path& folder) {
    const ExpectedDisc& disc = built_in_expected_disc();
    // Looked up first because the directory's records depend on it, in whatever order the rows
    // come.
    std::uint64_t archive_size = 0;
    for (const ExpectedFile& row : disc.files)
        if (row.path == "KVXQOR/ZZDATA.BIN")
            archive_size = row.size;
    for (const ExpectedFile& row : disc.files) {
        std::vector<std::uint8_t> bytes;
        if (row.path == "SYSTEM.CNF") {
            bytes = system_cnf(disc);
        } else if (row.path == "KVXQOR/ZDIR.BIN") {
            // Records of equal length, the last one taking what is left, so that they tile the archive.
            const std::uint32_t count = static_cast<std::uint32_t>(row.size / 12);
            const std::uint32_t sectors = static_cast<std::uint32_t>(archive_size / 2048);
            const std::uint32_t step = sectors / count;
            std::vector<ZdirEntry> records;
            for (std::uint32_t i = 0; i < count; ++i) {
                // The division's remainder goes to the last record: 1521698 sectors over 405
                // records give a step of 3757 and a last length of 3870. The start is stored in
                // sectors but the size in bytes.
                const std::uint32_t length = i + 1 < count ? step : sectors - step * (count - 1);
                records.push_back({0x5EED0000u + i, i * step, length * 2048});
            }
            bytes = zdir_bytes(records);
        } else if (row.path != "KVXQOR/ZZDATA.BIN") { // the archive stays sparse
            bytes.assign(row.size, 0);
        }
        // For the archive, bytes is empty, so this creates an empty file that resize_file then
        // extends without writing data.
        put_file(folder / row.path, bytes);
        if (bytes.size() != row.size)
            std::filesystem::resize_file(folder / row.path, row.size);
    }
}

void write_table(const fs::path& path, const ExpectedDisc& disc) {
    // Only the file rows are passed on; the title, boot file and other identity fields do not
    // reach the table.
    write_file(path, expected_files_text(disc.files));
}

} // namespace qor::testing
