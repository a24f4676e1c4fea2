/*
 * Splits a program's output into lines and answers the queries from that split, so a match never
 * spans two lines.
 */
#include "recomp/tests/text_lines.h"

#include <algorithm>
#include <sstream>

namespace qor::testing {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" gives two lines, while blank lines in between
    // are kept.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool has_line(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t lines_starting(const std::string& text, std::string_view prefix) {
    std::size_t n = 0;
    for (const std::string& line : lines_of(text))
        n += line.starts_with(prefix);
    return n;
}

} // namespace qor::testing
