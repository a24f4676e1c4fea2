// The one supported disc: its identity and the files a ROM folder must hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct ExpectedFile {
    std::string path; // relative to the ROM folder, upper case, '/' between folders
    std::uint64_t size = 0;
    std::string sha256; // 64 lower-case hex digits; empty when this build carries no digest for the file
    bool optional = false;
};

struct ExpectedDisc {
    std::string catalogue_number;
    std::string title;
    std::string boot_file;
    std::string version;
    std::string video_mode;
    std::vector<ExpectedFile> files;
    bool check_archive = true;
};

// A row of the table compiled from the build data.
struct ExpectedRow {
    std::string_view path;
    std::uint64_t size;
    std::string_view sha256;
};

// The disc this program checks folders against. Two variants exist: the shipped one is the compiled
// table; the test one reads the table file named by QOR_TEST_EXPECTED_DISC once per process (and
// falls back to the compiled table when the variable is not set).
const ExpectedDisc& expected_disc();

// The disc of the compiled table, whichever variant is linked.
const ExpectedDisc& built_in_expected_disc();

// The supported disc with the given files; the optional flag is derived from each path.
ExpectedDisc expected_disc_with_files(std::vector<ExpectedFile> files);

// The compiled rows, in table order (generated from data/expected-disc.tsv or QOR_EXPECTED_DISC).
std::span<const ExpectedRow> built_in_expected_rows();

} // namespace qor
