/*
 * Turns the tab-separated build tables into checked records and writes the expected-disc table
 * back as text. Both parsers take their rows from table_lines, which skips comments and splits
 * fields without copying, then check each field and stop at the first bad row with its source and
 * line number. Because fields are views, the input text must outlive them; expected files copy
 * what they keep, archive names do not.
 */
#include "data/disc_tables.h"

#include "common/error.h"
#include "common/files.h"

#include <charconv>
#include <set>

namespace qor {

namespace {

constexpr std::uint64_t table_file_cap = 1048576;

struct Line {
    // Counted from 1 with skipped lines included, so that messages match what an editor shows.
    std::size_t number;
    std::vector<std::string_view> fields;
};

// The table's content lines, each split at TAB.
std::vector<Line> table_lines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        Line l{number, {}};
        // Runs once more after the last TAB, so a trailing TAB yields an empty last field:
        // "A<TAB>5<TAB>" has three fields, "A<TAB>5" two.
        for (;;) {
            std::size_t tab = line.find('\t');
            l.fields.push_back(line.substr(0, tab));
            if (tab == std::string_view::npos)
                break;
            line.remove_prefix(tab + 1);
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

bool all_of(std::string_view text, bool (*accept)(char)) {
    for (char c : text)
        if (!accept(c))
            return false;
    return true;
}

bool is_path_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '/';
}
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '\\';
}
bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The disc paths of the table: relative, upper case, no empty, "." or ".." folder.
bool is_disc_path(std::string_view path) {
    if (path.empty() || !all_of(path, is_path_char))
        return false;
    // Checks each part between slashes. "A//B" and "A/" fail on an empty part, as does a leading
    // slash.
    for (;;) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

template <typename T> bool parse_number(std::string_view text, T& value, int base) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // from_chars stops quietly at the first character it cannot use, so "12x" would pass as 12
    // without the check that ptr reached the end. Overflow is reported through ec.
    return !text.empty() && ec == std::errc() && ptr == end;
}

} // namespace

std::vector<ExpectedFile> parse_expected_files(std::string_view text, std::string_view source) {
    std::vector<ExpectedFile> files;
    // The views point into text, not into the entries, so moving an entry into the result leaves
    // them valid.
    std::set<std::string_view> paths;
    for (const Line& line : table_lines(text)) {
        const auto& f = line.fields;
        // The digest column may be left off entirely when it is empty.
        if (f.size() < 2 || f.size() > 3)
            fail("{}:{}: expected path, size and SHA-256 separated by tabs", source, line.number);
        if (!is_disc_path(f[0]))
            fail("{}:{}: '{}' is not a disc path (upper case A-Z, 0-9, _ . -, '/' between folders)", source,
                 line.number, f[0]);
        ExpectedFile file{std::string(f[0]), 0, f.size() == 3 ? std::string(f[2]) : std::string(), false};
        if (!parse_number(f[1], file.size, 10))
            fail("{}:{}: size '{}' is not a decimal number of bytes", source, line.number, f[1]);
        if (!file.sha256.empty() && (file.sha256.size() != 64 || !all_of(file.sha256, is_lower_hex)))
            fail("{}:{}: SHA-256 '{}' is not 64 lower-case hex digits", source, line.number, file.sha256);
        if (!paths.insert(f[0]).second)
            fail("{}:{}: '{}' appears twice", source, line.number, f[0]);
        files.push_back(std::move(file));
    }
    if (files.empty())
        fail("{}: the table has no rows", source);
    return files;
}

// A table without rows gives an empty list here, whereas parse_expected_files refuses one.
std::vector<ArchiveName> parse_archive_names(std::string_view text, std::string_view source) {
    std::vector<ArchiveName> names;
    std::set<std::uint32_t> hashes;
    for (const Line& line : table_lines(text)) {
        const auto& f = line.fields;
        if (f.size() != 3)
            fail("{}:{}: expected hash, name and grade separated by tabs", source, line.number);
        ArchiveName name{0, f[1], 0};
        if (f[0].size() != 8 || !parse_number(f[0], name.hash, 16))
            fail("{}:{}: hash '{}' is not 8 hex digits", source, line.number, f[0]);
        if (name.name.empty() || name.name.size() > 32 || !all_of(name.name, is_name_char))
            fail("{}:{}: name '{}' is not an archive path (1-32 characters A-Z, 0-9, _ . -, '\\' between "
                 "folders)",
                 source, line.number, name.name);
        if (f[2].size() != 1 || f[2][0] < 'A' || f[2][0] > 'D')
            fail("{}:{}: grade '{}' is not one letter A-D", source, line.number, f[2]);
        name.grade = f[2][0];
        // Compares the parsed number, so 0000ABCD and 0000abcd count as the same hash.
        if (!hashes.insert(name.hash).second)
            fail("{}:{}: hash {} appears twice", source, line.number, f[0]);
        names.push_back(name);
    }
    return names;
}

// The result can be parsed again: the heading starts with '#', and an empty digest leaves a
// trailing TAB that reads back as an empty field.
std::string expected_files_text(std::span<const ExpectedFile> files) {
    std::string text = "# path\tsize\tSHA-256\n";
    for (const ExpectedFile& f : files)
        text += fmt::format("{}\t{}\t{}\n", f.path, f.size, f.sha256);
    return text;
}

ExpectedDisc read_expected_disc_table(const std::filesystem::path& path) {
    // The buffer lives only until this function returns, which works because the parsed entries
    // own their strings. Names from parse_archive_names would dangle here.
    std::vector<std::uint8_t> bytes = read_file(path, table_file_cap);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return expected_disc_with_files(parse_expected_files(text, path_to_utf8(path)));
}

} // namespace qor
