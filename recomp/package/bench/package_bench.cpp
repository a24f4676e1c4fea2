// Prints how long the package build takes on a whole program (the scale program by default) with the
// game's options on all available processors: the progress lines, then the times as the summary gives
// them and the processor seconds. After the program, "full" compiles with LLVM's full O2 pipeline
// instead of the light one, to compare the two, and "no-microcode" packages a copy whose .vutext is
// zero (no MPG packet, so no VU1 microcode), to show what the microcode costs; "hot=<list>" gives the
// functions of a hot-code list (as `qorrecomp lift --out` writes it) the full pipeline; "profile"
// adds where compile time went: each module's IR and code-generation seconds, the IR passes by their
// own time, and what made fast instruction selection hand blocks to the full selector.
#include "common/elf_image.h"
#include "common/error.h"
#include "common/files.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/package/package.h"

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

double processor_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr std::size_t profile_lines = 12;

template <typename Value>
std::vector<std::pair<Value, std::string>> largest(const std::map<std::string, Value>& values) {
    std::vector<std::pair<Value, std::string>> sorted;
    for (const auto& [name, value] : values)
        sorted.emplace_back(value, name);
    std::sort(sorted.rbegin(), sorted.rend());
    if (sorted.size() > profile_lines)
        sorted.resize(profile_lines);
    return sorted;
}

void print_profile(qor::CompileProfile& profile) {
    std::sort(profile.modules.begin(), profile.modules.end(), [](const auto& a, const auto& b) {
        return a.optimize_seconds + a.codegen_seconds > b.optimize_seconds + b.codegen_seconds;
    });
    std::uint64_t instructions = 0;
    for (const auto& module : profile.modules)
        instructions += module.instructions;
    fmt::print(
        "profile: {} modules, {} IR instructions; IR {:.1f} s, code generation {:.1f} s (thread seconds "
        "summed)\n",
        profile.modules.size(), instructions, profile.optimize_seconds, profile.codegen_seconds);
    for (const auto& module : profile.modules) {
        const char* effort = module.effort == qor::CompileEffort::full   ? "full"
                             : module.effort == qor::CompileEffort::cold ? "cold"
                                                                         : "light";
        fmt::print("  module {:16} {:5} {:8} instructions  IR {:6.2f} s  code generation {:6.2f} s\n",
                   module.name, effort, module.instructions, module.optimize_seconds, module.codegen_seconds);
    }
    for (const auto& [seconds, name] : largest(profile.pass_seconds))
        fmt::print("  IR {:7.2f} s {:5.1f} %  {}\n", seconds, 100 * seconds / profile.optimize_seconds, name);
    for (const auto& [count, kind] : largest(profile.fallbacks))
        fmt::print("  fast selection fell back {:8} times at {}\n", count, kind);
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    try {
        const fs::path program = argc > 1 ? argv[1] : QOR_SCALE_ELF;
        // A folder of its own, so benches run side by side do not delete each other's library.
        std::string pattern = (fs::temp_directory_path() / "qor-package-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            qor::fail("cannot make a folder for the package in {}", fs::temp_directory_path().string());
        const fs::path folder = pattern;
        struct Removal {
            fs::path folder;
            ~Removal() {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        } removal{folder};

        qor::PackageOptions options = qor::game_package_options();
        bool microcode = true;
        bool profiled = false;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "full") == 0)
                options.effort = qor::CompileEffort::full;
            else if (std::strcmp(argv[i], "no-microcode") == 0)
                microcode = false;
            else if (std::strcmp(argv[i], "profile") == 0)
                profiled = true;
            else if (std::strncmp(argv[i], "hot=", 4) == 0)
                options.hot = qor::read_hot_list(argv[i] + 4);
            else
                qor::fail("unknown option '{}' (full, no-microcode, hot=<list>, profile)", argv[i]);
        }
        std::vector<std::uint8_t> bytes = qor::read_file(program, qor::elf_file_cap);
        if (!microcode) {
            const qor::ElfSection* vutext = qor::ElfImage::parse(bytes).find_section(".vutext");
            if (vutext)
                std::fill_n(bytes.begin() + vutext->offset, vutext->size, 0);
        }
        qor::CompileProfile profile;
        if (profiled)
            qor::profile_compilation(&profile);
        const double processor_start = processor_seconds();
        options.log = [](std::string_view line) { fmt::print("  {}\n", line); };
        const auto start = std::chrono::steady_clock::now();
        const qor::PackageStats stats =
            qor::build_package(bytes, qor::package_layout, folder / "qorcode.so", options);
        const double total = qor::seconds_since(start);
        fmt::print("package: {} of {} functions translated, {} bytes written, {} threads\n", stats.translated,
                   stats.found, stats.output_bytes, qor::compile_thread_count(options.threads));
        fmt::print("package: translation {:.2f} s, compilation {:.2f} s, link {:.2f} s, total {:.2f} s, "
                   "{:.1f} processor seconds ({} pipeline, {} hot starts listed)\n",
                   stats.translate_seconds, stats.compile_seconds, stats.link_seconds, total,
                   processor_seconds() - processor_start,
                   options.effort == qor::CompileEffort::full ? "full" : "light", options.hot.size());
        if (!options.hot.empty())
            fmt::print("package: the functions not listed got the {} effort\n",
                       qor::rest_effort(options) == qor::CompileEffort::cold ? "cold" : "chosen");
        fmt::print("package: VU1 microcode {} image(s), {} block starts, {} other entries\n",
                   stats.vu_image_count, stats.vu_block_starts, stats.vu_other_entries);
        std::string stops;
        for (const auto& [reason, count] : stats.stops)
            stops += fmt::format("{}{} {}", stops.empty() ? "" : ", ", reason, count);
        fmt::print("package: {} re-entry places; stops: {}\n", stats.reentry_places, stops);
        if (profiled) {
            qor::profile_compilation(nullptr);
            print_profile(profile);
        }
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "error: {}\n", error.what());
        return 3;
    }
}
