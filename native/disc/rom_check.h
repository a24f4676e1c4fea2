// The ROM folder check: a folder compared with the expected disc, and the report of what was found.
#pragma once

#include "data/expected_disc.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

class ReadOnlyFile;

// Quick hashes only files of at most 64 MiB and checks larger ones by size; full hashes every file.
enum class RomCheckMode : std::uint32_t { quick = 0, full = 1 };

enum class RomFileStatus : std::uint32_t {
    digest_ok = 0, // size and SHA-256 match
    size_ok = 1,   // right size, not hashed
    missing = 2,
    wrong_size = 3,
    digest_differs = 4,
    unreadable = 5,
};

struct RomFileCheck {
    std::string path;
    RomFileStatus status = RomFileStatus::missing;
    std::uint64_t expected_size = 0;
    std::uint64_t actual_size = 0; // all ones when the size query failed
    bool optional = false;
};

struct RomReport {
    std::filesystem::path given_folder;
    std::filesystem::path rom_folder; // empty when the check stopped before locating it
    std::vector<RomFileCheck> files;  // one per expected file; empty when the check stopped before
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
    bool all_verified = false;
};

struct RomCheckProgress {
    std::string_view phase = "validate";
    std::string_view file;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0; // all the bytes this check will hash
};

using RomCheckCallback = std::function<void(const RomCheckProgress&)>;

// Files up to this size are hashed in quick mode too.
inline constexpr std::uint64_t quick_hash_limit = 67108864;

// Every problem of the folder and its files ends in the report; only failures outside the checks
// (out of memory, a listing that breaks off in locate_rom_folder) leave as exceptions.
RomReport validate_rom_folder(const std::filesystem::path& folder, RomCheckMode mode,
                              const ExpectedDisc& expected, const RomCheckCallback& progress);

// The folder that holds the disc: the folder itself, the parent of a KVXQOR folder, or its one
// subfolder that holds SYSTEM.CNF. Notes a redirection in the report.
std::filesystem::path locate_rom_folder(const std::filesystem::path& folder, RomReport& report);

std::string format_rom_report(const RomReport& report);

// The SHA-256 of the file as 64 lower-case hex digits; adds each chunk to record.bytes_done and,
// when progress is set, reports it under the given name.
std::string hash_rom_file(const ReadOnlyFile& file, const RomCheckCallback& progress,
                          RomCheckProgress& record, std::string_view name);

} // namespace qor
