// Prints how long the package build takes on a whole program (the scale program by default) with the
// game's options on all available processors: the progress lines, then the times as the summary gives
// them and the processor seconds. After the program, "full" compiles with LLVM's full O2 pipeline
// instead of the light one, to compare the two, and "no-microcode" packages a copy whose .vutext is
// zero (no MPG packet, so no VU1 microcode), to show what the microcode costs; "hot=<list>" gives the
// functions of a hot-code list (as `qorrecomp lift --out` writes it) the full pipeline.
#include "common/elf_image.h"
#include "common/error.h"
#include "common/files.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/package/package.h"

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>

namespace {

double processor_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    try {
        const fs::path program = argc > 1 ? argv[1] : QOR_SCALE_ELF;
        const fs::path folder = fs::temp_directory_path() / "qor-package-bench";
        fs::remove_all(folder);
        fs::create_directories(folder);

        qor::PackageOptions options = qor::game_package_options();
        bool microcode = true;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "full") == 0)
                options.effort = qor::CompileEffort::full;
            else if (std::strcmp(argv[i], "no-microcode") == 0)
                microcode = false;
            else if (std::strncmp(argv[i], "hot=", 4) == 0)
                options.hot = qor::read_hot_list(argv[i] + 4);
            else
                qor::fail("unknown option '{}' (full, no-microcode, hot=<list>)", argv[i]);
        }
        std::vector<std::uint8_t> bytes = qor::read_file(program, qor::elf_file_cap);
        if (!microcode) {
            const qor::ElfSection* vutext = qor::ElfImage::parse(bytes).find_section(".vutext");
            if (vutext)
                std::fill_n(bytes.begin() + vutext->offset, vutext->size, 0);
        }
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
        fmt::print("package: VU1 microcode {} image(s), {} block starts, {} other entries\n",
                   stats.vu_image_count, stats.vu_block_starts, stats.vu_other_entries);
        std::string stops;
        for (const auto& [reason, count] : stats.stops)
            stops += fmt::format("{}{} {}", stops.empty() ? "" : ", ", reason, count);
        fmt::print("package: {} re-entry places; stops: {}\n", stats.reentry_places, stops);
        fs::remove_all(folder);
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "error: {}\n", error.what());
        return 3;
    }
}
