// Prints how long the package build takes on a whole program (the scale program by default) with the
// game's options on all processors: the progress lines, then the times as the summary gives them.
#include "common/elf_image.h"
#include "common/files.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/package/package.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    try {
        const fs::path program = argc > 1 ? argv[1] : QOR_SCALE_ELF;
        const fs::path folder = fs::temp_directory_path() / "qor-package-bench";
        fs::remove_all(folder);
        fs::create_directories(folder);

        qor::PackageOptions options = qor::game_package_options();
        options.log = [](std::string_view line) { fmt::print("  {}\n", line); };
        const auto start = std::chrono::steady_clock::now();
        const qor::PackageStats stats = qor::build_package(
            qor::read_file(program, qor::elf_file_cap), qor::package_layout, folder / "qorcode.so", options);
        const double total = qor::seconds_since(start);
        fmt::print("package: {} of {} functions translated, {} bytes written, {} threads\n", stats.translated,
                   stats.found, stats.output_bytes, qor::compile_thread_count(options.threads));
        fmt::print("package: translation {:.2f} s, compilation {:.2f} s, link {:.2f} s, total {:.2f} s\n",
                   stats.translate_seconds, stats.compile_seconds, stats.link_seconds, total);
        fs::remove_all(folder);
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "error: {}\n", error.what());
        return 3;
    }
}
