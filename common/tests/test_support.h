// Helpers of the foundation tests: the text of a failure, and the GNU cross tools that the ELF and
// decoder tests check against.
#pragma once

#include "common/error.h"
#include "host/process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qor::testing {

// The message of the qor::Error that f throws, or "(no error)".
template <typename F> std::string error_of(F&& f) {
    try {
        f();
    } catch (const qor::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// The tool's output lines; a tool that fails or cannot start fails the test.
inline std::vector<std::string> tool_lines(const std::string& tool, const std::vector<std::string>& args) {
    host::ProcessResult r = host::run_process(tool, args);
    EXPECT_EQ(r.spawn_error, 0) << tool;
    EXPECT_EQ(r.exit_code, 0) << tool << "\n" << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

} // namespace qor::testing
