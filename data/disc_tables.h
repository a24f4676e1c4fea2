// The text form of the build tables: one row a line, fields separated by one TAB. Lines that begin
// with '#' and empty lines are skipped; a CR before the line end is dropped.
//   expected disc:  path TAB size in bytes TAB SHA-256 (64 lower-case hex digits, or empty)
//   archive names:  hash (8 hex digits) TAB name TAB grade (A-D)
#pragma once

#include "data/archive_names.h"
#include "data/expected_disc.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// Both parsers fail (qor::Error) with "{source}:{line}: " and what is wrong with the line.
std::vector<ExpectedFile> parse_expected_files(std::string_view text, std::string_view source);
// The names view into text.
std::vector<ArchiveName> parse_archive_names(std::string_view text, std::string_view source);

std::string expected_files_text(std::span<const ExpectedFile> files);

// Reads a table file of the expected-disc form (at most 1 MiB) into the supported disc.
ExpectedDisc read_expected_disc_table(const std::filesystem::path& path);

} // namespace qor
