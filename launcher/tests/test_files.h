// Small file helpers of the launcher's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace qor::testing {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace qor::testing
