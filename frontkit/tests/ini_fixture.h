// A fresh folder with the path of a qornative.ini in it, for each test.
#pragma once

#include "host/file.h"
#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

class IniFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared here and again in TearDown, so recorded failures pass neither into a test nor
        // out of it.
        host::testing::clear_failures();
        dir = host::testing::fresh_temp_folder(
            "qor_frontkit_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        path = dir / "qornative.ini";
    }
    void TearDown() override {
        host::testing::clear_failures();
        std::filesystem::remove_all(dir);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete when
    // write returns.
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir;
    std::filesystem::path path;
};
