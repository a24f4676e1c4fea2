// The package command: the fixed options of the game's package build, and the report after it.
#include "recomp/commands/commands.h"

#include "common/abi/game.h"
#include "common/elf_image.h"
#include "common/files.h"
#include "recomp/package/package.h"

#include <cstdio>
#include <fmt/format.h>

namespace qor {

namespace {

// Progress lines reach the launcher's pipe as they happen.
void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string items(const std::map<std::string, std::uint64_t>& counts) {
    std::string text;
    for (const auto& [reason, count] : counts)
        text += fmt::format("  [{} x {}]", count, reason);
    return text;
}

} // namespace

PackageOptions game_package_options() {
    PackageOptions options;
    options.regions.assign(std::begin(relocated_regions), std::end(relocated_regions));
    options.cpu = package_cpu;
    options.threads = 0;
    options.system_ops = true;
    options.never_translated.assign(hooked_functions.begin(), hooked_functions.end());
    return options;
}

int cmd_package(const std::filesystem::path& elf, const std::filesystem::path& library) {
    const std::vector<std::uint8_t> program = read_file(elf, elf_file_cap);
    PackageOptions options = game_package_options();
    options.log = print_line;

    const PackageStats stats = build_package(program, package_layout, library, options);
    std::string report = stats.summary;
    report += "functions not translated:" + items(stats.not_translated) + "\n";
    report +=
        "places where translated code stops (the runtime must handle them):" + items(stats.stops) + "\n";
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace qor
