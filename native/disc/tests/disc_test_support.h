// What the disc tests share: a fresh folder per test and file helpers (error_of comes with the
// foundation's test support).
#pragma once

#include "common/error.h"
#include "common/tests/test_support.h"
#include "host/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qor::testing {

// A folder name of its own under the temporary folder: other checkouts may run the same tests at once.
inline std::filesystem::path unique_temp_folder(const std::string& stem) {
    std::random_device random;
    return std::filesystem::temp_directory_path() / fmt::format("{}_{:08x}{:08x}", stem, random(), random());
}

class DiscTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::testing::clear_failures();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        dir = unique_temp_folder("qor_disc_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        host::testing::clear_failures();
        std::filesystem::remove_all(dir);
    }

    static void write(const std::filesystem::path& p, std::string_view bytes) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string contents(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Changes one byte in place, so the size stays.
    static void flip_byte(const std::filesystem::path& p, std::uint64_t at) {
        std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(static_cast<std::streamoff>(at));
        char c = static_cast<char>(f.get());
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(c ^ 0x5A));
    }

    std::filesystem::path dir;
};

// Replaces every key of the text (such as "$D") with the value.
inline std::string replace_all(std::string text, std::string_view key, std::string_view value) {
    for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
        text.replace(at, key.size(), value);
    return text;
}

} // namespace qor::testing
