// The lines of a program's output, for the recompiler's tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor::testing {

std::vector<std::string> lines_of(const std::string& text);
bool has_line(const std::string& text, const std::string& line);
std::size_t lines_starting(const std::string& text, std::string_view prefix);

} // namespace qor::testing
