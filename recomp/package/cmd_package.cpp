// The package command: the fixed options of the game's package build, and the report after it.
#include "recomp/commands/commands.h"

#include "common/abi/game.h"
#include "common/elf_image.h"
#include "common/error.h"
#include "common/files.h"
#include "recomp/numbers.h"
#include "recomp/package/package.h"

#include <cstdio>
#include <fmt/format.h>

namespace qor {

namespace {

// This is 16 x 1048576 = 16777216 bytes, passed to read_file as the size limit for the list.
constexpr std::uint64_t hot_list_cap = std::uint64_t{16} << 20; // far beyond any program's functions

// Progress lines reach the launcher's pipe as they happen.
void print_line(std::string_view text) {
    // The length is passed explicitly because a string_view need not end in a null byte.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The map's order sorts the entries by reason, so equal counts always give equal text: {"b": 1,
// "a": 2} becomes "  [2 x a]  [1 x b]". An empty map gives an empty string and leaves the heading
// alone on its line.
std::string items(const std::map<std::string, std::uint64_t>& counts) {
    std::string text;
    for (const auto& [reason, count] : counts)
        text += fmt::format("  [{} x {}]", count, reason);
    return text;
}

} // namespace

std::set<std::uint32_t> read_hot_list(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = read_file(path, hot_list_cap);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::set<std::uint32_t> starts;
    std::size_t line_number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        // For a last line without a newline this is text.size() + 1, which still ends the loop.
        at = end + 1;
        ++line_number;
        // The comment is cut off before trimming, so a line with only an indented comment counts
        // as blank.
        if (const std::size_t comment = line.find('#'); comment != std::string_view::npos)
            line = line.substr(0, comment);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos)
            continue;
        const std::size_t last = line.find_last_not_of(" \t\r");
        // For "  0x200000\r", first is 2 and last is 9, so 8 characters remain.
        const std::string_view word = line.substr(first, last + 1 - first);
        try {
            // The ends are already trimmed, so a blank found here separates two words. The failure
            // is thrown inside the try, so the handler below adds the file and line number to it.
            if (word.find_first_of(" \t") != std::string_view::npos)
                fail("more than one word");
            // The set keeps a repeated start once and ignores the order of the list.
            starts.insert(parse_hex_address(word));
        } catch (const std::exception& e) {
            fail("'{}' line {}: not a function start ({})", path_to_utf8(path), line_number, e.what());
        }
    }
    return starts;
}

PackageOptions game_package_options() {
    PackageOptions options;
    options.regions.assign(std::begin(relocated_regions), std::end(relocated_regions));
    options.cpu = package_cpu;
    options.threads = 0;
    options.system_ops = true;
    options.never_translated.assign(hooked_functions.begin(), hooked_functions.end());
    return options;
}

int cmd_package(const std::filesystem::path& elf, const std::filesystem::path& library,
                const std::filesystem::path& hot_list) {
    const std::vector<std::uint8_t> program = read_file(elf, elf_file_cap);
    PackageOptions options = game_package_options();
    options.log = print_line;
    // The list is read before the build starts, so an unreadable or malformed one ends the command
    // before any progress line.
    if (!hot_list.empty())
        options.hot = read_hot_list(hot_list);

    const PackageStats stats = build_package(program, package_layout, library, options);
    std::string report = stats.summary;
    // The heading is appended directly, which relies on the summary ending with a newline.
    report += "functions not translated:" + items(stats.not_translated) + "\n";
    report +=
        "places where translated code stops (the runtime must handle them):" + items(stats.stops) + "\n";
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace qor
