// The memory card's server: any calls, requests and guest pointers over a fresh saves folder. Nothing may
// be written outside saves/, and a link inside the card never leads a call out of it.
// Input: calls one after another, each [function byte][word count byte][the request's bytes].
#include "fuzz/fuzz_check.h"
#include "native/iop/memory_card.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path folder = qor::fuzz::scratch_folder("memory_card");
    return folder;
}

// Everything outside saves/: a file, a folder with a file, both reached from links inside the card.
std::map<std::string, std::string> outside_tree() {
    std::map<std::string, std::string> items;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(scratch(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(scratch()).string();
        if (name == "saves" || name.rfind("saves/", 0) == 0) {
            if (name == "saves")
                it.disable_recursion_pending();
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        items[name] = it->is_symlink() ? "link" : it->is_directory() ? "folder" : text.str();
    }
    return items;
}

void put(const fs::path& path, const char* text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void fresh_card() {
    std::error_code ec;
    qor::testing::reset_memory_card();
    fs::remove_all(scratch() / "saves", ec);
    put(scratch() / "saves" / "mc0" / "SAVE" / "DATA", "save data");
    put(scratch() / "saves" / "mc0" / "SAVE" / "A%3FB", "escaped");
    fs::create_directory_symlink(scratch() / "outside", scratch() / "saves" / "mc0" / "LDIR", ec);
    fs::create_symlink(scratch() / "outside" / "file", scratch() / "saves" / "mc0" / "SAVE" / "LFILE", ec);
    qor::mc_set_root(scratch() / "saves");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::map<std::string, std::string> outside = [] {
        put(scratch() / "outside" / "file", "outside file");
        put(scratch() / "outside" / "dir" / "inner", "inner");
        put(scratch() / "x", "x");
        return outside_tree();
    }();
    static std::vector<std::uint8_t> ram(0x10000);
    fresh_card();
    std::fill(ram.begin(), ram.end(), 0);
    for (int calls = 0; size >= 2 && calls < 16; ++calls) {
        // Function numbers of the server, now and then any other.
        constexpr std::uint32_t numbers[] = {1,  2,   3,   4,   5,   6,   10,  12,  13,  14, 15,
                                             18, 113, 114, 115, 116, 118, 120, 121, 122, 124};
        const std::uint8_t pick = data[0];
        const std::uint32_t function =
            pick < 2 * std::size(numbers) ? numbers[pick % std::size(numbers)] : pick;
        std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(data[1]) * 4, size - 2);
        std::vector<std::uint8_t> request(data + 2, data + 2 + length);
        data += 2 + length;
        size -= 2 + length;
        // Guest areas of the small RAM are offsets into it: the fuzzer reaches them by small words.
        std::int32_t result = 0;
        const bool served =
            qor::mc_server_call(function, request.data(), static_cast<std::uint32_t>(request.size()), &result,
                                4, ram.data(), static_cast<std::uint32_t>(ram.size()));
        const bool known = std::find(std::begin(numbers), std::end(numbers), function) != std::end(numbers);
        QOR_FUZZ_CHECK(served == (known && request.size() >= 32));
    }
    QOR_FUZZ_CHECK(outside_tree() == outside);
    return 0;
}
