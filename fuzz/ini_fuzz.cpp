// The profile (ini) reader: any file reads; what it writes reads back the same, and a value set is the
// value got.
#include "fuzz/fuzz_check.h"
#include "host/file.h"
#include "host/ini.h"

#include <filesystem>

namespace {

std::filesystem::path scratch(const char* name) {
    static const std::filesystem::path folder = qor::fuzz::scratch_folder("ini");
    return folder / name;
}

void put(const std::filesystem::path& path, std::string_view text) {
    host::write_atomically(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor::fuzz;
    const std::filesystem::path path = scratch("in.ini");
    put(path, text_of(data, size));
    host::IniFile ini(path);
    const std::string text = ini.text();
    const std::filesystem::path again = scratch("again.ini");
    put(again, text);
    QOR_FUZZ_CHECK(host::IniFile(again).text() == text);

    // A value from the input (a value ends at its line break; spaces and tabs around it are not kept),
    // set and read back.
    std::vector<std::string> words = pieces(text_of(data, size));
    std::string value = words.size() > 1 ? words[1] : "value";
    value = value.substr(0, value.find_first_of("\r\n"));
    const std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" \t") - first + 1);
    ini.set("fuzz", "key", value);
    QOR_FUZZ_CHECK(ini.value("fuzz", "key") == value);
    return 0;
}
