// The package build: from the game program to the code library, its code table and its summary.
#pragma once

#include "common/abi/context_layout.h"
#include "common/abi/game.h"
#include "recomp/backend/compile_effort.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

inline constexpr std::string_view package_cpu = "x86-64-v3";

struct PackageOptions {
    std::vector<RelocatedRegion> regions;
    std::string cpu;
    std::uint32_t threads = 0; // compile threads; 0 means the available processors
    CompileEffort effort = CompileEffort::light;
    bool system_ops = false; // translate the system operations; allows the entry trace
    std::vector<std::uint32_t> never_translated;
    // Functions of the program known to run most (read_hot_list): they get the full compile effort,
    // and with the light effort chosen the program's other functions get the cold one.
    std::set<std::uint32_t> hot;
    std::function<void(std::string_view)> log; // one progress message; may be empty
};

struct PackageStats {
    std::uint64_t found = 0;
    std::uint64_t translated = 0;
    std::uint64_t reentry_places = 0;
    std::uint64_t vu_image_count = 0;
    std::uint64_t vu_block_starts = 0;
    std::uint64_t vu_other_entries = 0;
    double translate_seconds = 0;
    double compile_seconds = 0;
    double link_seconds = 0;
    std::uint64_t output_bytes = 0;
    std::map<std::string, std::uint64_t> not_translated; // reason to count
    std::map<std::string, std::uint64_t> stops;          // where translated code hands over, by reason
    std::string summary;
};

// The options of the game's package: both regions, the code library's CPU, all processors, the
// system operations, the hooked functions; no log.
PackageOptions game_package_options();

// The effort of the program's functions that are not hot: cold beside a hot list when the light
// effort was chosen, else the chosen one.
CompileEffort rest_effort(const PackageOptions& options);

// Builds the code library at output; the program bytes are not changed.
PackageStats build_package(std::span<const std::uint8_t> program, const ContextLayout& layout,
                           const std::filesystem::path& output, const PackageOptions& options);

// The function starts of a hot-code list, as `qorrecomp lift --out` writes it: one hexadecimal start
// at the beginning of a line, optionally followed by a '#' comment; empty lines and lines starting
// with '#' are skipped. A line that holds anything else fails, naming the file and the line.
std::set<std::uint32_t> read_hot_list(const std::filesystem::path& path);

void log_message(const PackageOptions& options, std::string_view text);
double seconds_since(std::chrono::steady_clock::time_point start);

// The summary file beside the library: its extension replaced by ".txt", or ".txt" appended when that
// would name the library itself.
std::filesystem::path summary_path(const std::filesystem::path& output);

} // namespace qor
