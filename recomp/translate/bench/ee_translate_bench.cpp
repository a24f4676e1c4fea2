// Prints how long the EE translator takes over a whole program (the scale program by default):
// discovery, translation of every function (trial and real pass), and compilation to objects.
#include "common/abi/context_layout.h"
#include "common/elf_image.h"
#include "recomp/discovery/code_map.h"
#include "recomp/translate/ee/ee_translator.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <map>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    try {
        const char* path = argc > 1 ? argv[1] : QOR_SCALE_ELF;
        auto start = std::chrono::steady_clock::now();
        qor::ElfImage program = qor::load_elf(path);
        qor::CodeMap code_map = qor::discover_functions(program);
        fmt::print("discovery: {} functions, {} words, {:.3f} s\n", code_map.functions.size(),
                   code_map.word_count(), seconds_since(start));

        qor::TranslatorConfig config = qor::make_translator_config(qor::package_layout);
        config.system_ops = true;
        start = std::chrono::steady_clock::now();
        auto translator =
            qor::EeTranslator::create(program, code_map, config, qor::package_layout.ram_size, 0);
        std::map<std::string, std::size_t> rejected;
        for (const qor::FunctionInfo& function : code_map.functions)
            if (auto reason = translator->translate(function.start))
                ++rejected[*reason];
        fmt::print("translation: {} translated, {} rejected, {} instructions, {} stops, {} re-entry places, "
                   "{:.3f} s\n",
                   translator->translated_count(), code_map.functions.size() - translator->translated_count(),
                   translator->stats().translated_instructions, translator->stats().stops,
                   translator->reentry_count(), seconds_since(start));

        start = std::chrono::steady_clock::now();
        std::size_t modules = translator->slot_count();
        std::vector<qor::ObjectFile> objects = translator->compile_objects("x86-64-v3");
        std::size_t bytes = 0;
        for (const qor::ObjectFile& object : objects)
            bytes += object.size();
        fmt::print("compile: {} modules, {} object bytes, {:.3f} s\n", modules, bytes, seconds_since(start));
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "error: {}\n", error.what());
        return 3;
    }
}
