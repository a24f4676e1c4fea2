// A fresh temporary folder for a test. Several checkouts may run the same tests at once, so the
// name carries random digits no other process shares.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace host::testing {

inline std::filesystem::path fresh_temp_folder(std::string_view stem) {
    std::random_device random;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        (std::string(stem) + "_" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace host::testing
