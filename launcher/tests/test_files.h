// Small file helpers of the launcher's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qor::testing {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A shell script standing in for one of the launcher's programs.
inline void write_script(const std::filesystem::path& path, std::string_view body) {
    write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

} // namespace qor::testing
