// Prints how long the VU1 translator takes over a program's microcode (the scale program's 16 KiB by
// default): images, blocks and entry functions with the pairs each kind emits, the translation into
// image functions, and the compilation of everything on all available processors. Then, on one
// thread each side by side, the image functions alone against the image and entry functions, for the
// share of compile time that goes to the entry functions. The IR instructions per pair are counted on the
// image functions as the translator emits them, before any optimisation.
#include "common/abi/context_layout.h"
#include "common/elf_image.h"
#include "common/files.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/translate/vu1/vu1_blocks.h"
#include "recomp/translate/vu1/vu1_images.h"
#include "recomp/translate/vu1/vu1_translator.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<qor::VuTranslator> translate(const std::vector<qor::VuImage>& images) {
    auto translator = std::make_unique<qor::VuTranslator>(qor::make_translator_config(qor::package_layout),
                                                          qor::make_vu_layout(qor::package_layout),
                                                          qor::make_vu_constants(qor::package_layout));
    for (const qor::VuImage& image : images)
        translator->add_image(image.address, image.words);
    return translator;
}

// The pairs of every entry function's block: the rest of the block it starts in.
std::uint64_t entry_pairs(const qor::VuTranslator& translator) {
    const qor::VuConstants constants = qor::make_vu_constants(qor::package_layout);
    std::uint64_t pairs = 0;
    for (std::size_t i = 0; i < translator.image_count(); ++i) {
        const qor::VuImage image{translator.image_address(i), translator.image_words(i)};
        for (const auto& [address, name] : translator.image_entries(i)) {
            pairs += qor::build_vu_block({image, constants}, address).pair_count();
        }
    }
    return pairs;
}

// The instruction lines of IR text: those indented inside a function body.
std::uint64_t ir_instructions(const std::string& text) {
    std::uint64_t count = 0;
    std::size_t line = 0;
    while (line < text.size()) {
        const std::size_t end = std::min(text.find('\n', line), text.size());
        if (text.compare(line, 2, "  ") == 0 && end > line + 2 && text[line + 2] != ';')
            ++count;
        line = end + 1;
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const qor::ElfImage program = qor::load_elf(argc > 1 ? argv[1] : QOR_SCALE_ELF);
        const std::vector<qor::VuImage> images =
            qor::build_vu_images(program, qor::package_layout.vu_mem_size);
        std::uint64_t words = 0;
        for (const qor::VuImage& image : images)
            words += image.words.size();

        Clock::time_point start = Clock::now();
        auto translator = translate(images);
        const double translation = seconds_since(start);
        const std::uint64_t instructions = ir_instructions(translator->ir_text());
        const unsigned threads = qor::compile_thread_count(0);
        start = Clock::now();
        const std::vector<qor::ObjectFile> objects = translator->compile("x86-64-v3", threads);
        const double compilation = seconds_since(start);
        std::uint64_t object_bytes = 0;
        for (const qor::ObjectFile& object : objects)
            object_bytes += object.size();

        fmt::print("vu1: {} image(s), {} words; {} blocks ({} rejected) of {} pairs in image functions; "
                   "{} entry functions of {} pairs\n",
                   translator->image_count(), words, translator->block_counts().blocks,
                   translator->failed_blocks().size(), translator->block_counts().pairs,
                   translator->entry_count(), entry_pairs(*translator));
        fmt::print("vu1: {} IR instructions in image functions as emitted, {:.1f} per pair\n", instructions,
                   translator->block_counts().pairs ? double(instructions) / translator->block_counts().pairs
                                                    : 0.0);
        fmt::print("vu1: translation {:.3f} s, compilation {:.2f} s on {} threads, {} object bytes\n",
                   translation, compilation, threads, object_bytes);

        // One thread each, side by side: the image functions alone (the JIT's path), then everything.
        auto alone = translate(images);
        start = Clock::now();
        alone->jit();
        const double images_only = seconds_since(start);
        auto everything = translate(images);
        start = Clock::now();
        everything->compile("x86-64-v3", 1);
        const double all = seconds_since(start);
        fmt::print(
            "vu1: one thread: image functions {:.2f} s, with entry functions {:.2f} s; entry functions "
            "take {:.0f}% of compile time\n",
            images_only, all, all > 0 ? 100 * (all - images_only) / all : 0.0);
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "vu1_translate_bench: {}\n", error.what());
        return 1;
    }
}
