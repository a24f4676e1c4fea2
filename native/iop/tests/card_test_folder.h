// A temporary root holding a saves folder for the card's tests, and a picture of everything below it.
#pragma once

#include "host/file.h"
#include "host/tests/temp_folder.h"
#include "native/iop/memory_card.h"
#include "native/iop/tests/card_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qor::testing {

namespace fs = std::filesystem;

// Every item below folder by its relative path: a file's contents, "<folder>", or "-> target" for a link.
inline std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> items;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            items[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            items[name] = "<folder>";
        else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            items[name] = text.str();
        }
    }
    return items;
}

inline void put_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The files below _deleted, by their path below the time folder, with their contents.
inline std::multimap<std::string, std::string> deleted_files(const fs::path& saves) {
    std::multimap<std::string, std::string> files;
    for (const auto& [name, text] : tree_of(saves / "_deleted")) {
        const std::size_t slash = name.find('/');
        if (text != "<folder>" && slash != std::string::npos)
            files.emplace(name.substr(slash + 1), text);
    }
    return files;
}

class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::testing::clear_failures();
        reset_memory_card();
        root = host::testing::fresh_temp_folder("qor_card");
        saves = root / "saves";
        mc_set_root(saves);
        card = saves / "mc0";
    }
    void TearDown() override {
        reset_memory_card();
        host::testing::clear_failures();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A start of the next run: the server forgets everything, as a new process would.
    void restart() {
        reset_memory_card();
        mc_set_root(saves);
    }

    fs::path root;
    fs::path saves;
    fs::path card;
    CardCaller mc;
};

} // namespace qor::testing
