// Reading the runtime's output and files, and checking the end-of-run report against patterns.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qor::testing {

// The whole file, empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The lines from the report's first line ("---") to the end.
inline std::vector<std::string> report_section(const std::string& text) {
    std::vector<std::string> all = lines_of(text);
    auto start = std::find(all.begin(), all.end(), "---");
    return std::vector<std::string>(start, all.end());
}

// Every line matches its pattern (a whole-line regular expression), in order, none missing, none extra.
inline ::testing::AssertionResult lines_match(const std::vector<std::string>& lines,
                                              const std::vector<std::string>& patterns) {
    for (std::size_t i = 0; i < std::max(lines.size(), patterns.size()); ++i) {
        if (i >= lines.size())
            return ::testing::AssertionFailure() << "missing line " << i << ", expected: " << patterns[i];
        if (i >= patterns.size())
            return ::testing::AssertionFailure() << "extra line " << i << ": " << lines[i];
        if (!std::regex_match(lines[i], std::regex(patterns[i])))
            return ::testing::AssertionFailure()
                   << "line " << i << ": \"" << lines[i] << "\" does not match \"" << patterns[i] << "\"";
    }
    return ::testing::AssertionSuccess();
}

} // namespace qor::testing
