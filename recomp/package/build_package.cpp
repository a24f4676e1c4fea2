// The package pipeline on the calling thread: patch, hash, discover, translate the program and its
// relocated regions, compile, build the code table, link, and write the summary.
#include "recomp/package/package.h"
#include "recomp/switches.h"

#include "common/elf_image.h"
#include "common/error.h"
#include "common/files.h"
#include "common/sha256.h"
#include "host/file.h"
#include "recomp/backend/code_table_builder.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/backend/link_code_library.h"
#include "recomp/discovery/code_map.h"
#include "recomp/translate/ee/ee_translator.h"
#include "recomp/translate/translated_function.h"
#include "recomp/translate/vu1/vu1_images.h"
#include "recomp/translate/vu1/vu1_translator.h"

#include <fmt/format.h>
#include <llvm/IR/LLVMContext.h>

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace qor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double bytes_per_mb = 1048576.0;

std::uint32_t little_endian_word(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           std::uint32_t{bytes[offset + 3]} << 24;
}

// The patch goes into the first loadable segment whose file part holds the whole word, and only when
// that word is the expected one.
void apply_game_patch(std::vector<std::uint8_t>& working, const PackageOptions& options) {
    const ElfImage original = ElfImage::parse(working);
    const std::uint32_t address = game_patch.address;
    for (const ElfSegment& segment : original.segments) {
        if (segment.type != segment_type_load || segment.vaddr > address ||
            segment.filesz < std::uint64_t{address} + 4 - segment.vaddr)
            continue;
        const std::uint64_t offset = std::uint64_t{segment.offset} + (address - segment.vaddr);
        const std::uint32_t word = little_endian_word(working, offset);
        if (word != game_patch.expected)
            return;
        for (unsigned i = 0; i < 4; ++i)
            working[offset + i] = static_cast<std::uint8_t>(game_patch.replacement >> 8 * i);
        log_message(options, fmt::format("game patch at {:08X}: {:08X} -> {:08X}", address, word,
                                         game_patch.replacement));
        return;
    }
}

// A relocated region as a program of its own at its run address, with the translator that owns its
// functions. The translator refers to the image and the code map, so the record never moves.
struct RegionTranslation {
    ElfImage image;
    CodeMap code_map;
    std::unique_ptr<EeTranslator> translator;
};

void count_reason(PackageStats& stats, const std::optional<std::string>& reason) {
    if (reason)
        ++stats.not_translated[*reason];
}

void add_code(const EeTranslator& translator, std::vector<AddressSymbol>& functions,
              std::vector<AddressSymbol>& entries) {
    for (std::uint32_t start : translator.translated_functions())
        functions.push_back({start, fn_name(start)});
    for (const auto& [place, start] : translator.reentry_places())
        entries.push_back({place, fn_name(start)});
}

// The program's translated functions and re-entry places, as the code table lists them.
struct CodeLists {
    std::vector<AddressSymbol> functions;
    std::vector<AddressSymbol> entries;
};

// The code table's module, "qor_table", compiled: the functions and entries in address order and the
// microcode's image records.
ObjectFile compile_code_table(CodeLists code, const VuTranslator& microcode, const Digest& digest,
                              const ContextLayout& layout, const std::string& cpu) {
    std::sort(code.functions.begin(), code.functions.end());
    std::sort(code.entries.begin(), code.entries.end());
    llvm::LLVMContext context;
    CodeTableBuilder table(context);
    llvm::Constant* entry_array = table.emit_entries(code.entries, "entries");
    llvm::Constant* function_array = table.emit_entries(code.functions, "functions");
    table.emit_table(digest, layout_hash(layout), cpu, static_cast<std::uint32_t>(code.functions.size()),
                     function_array, static_cast<std::uint32_t>(code.entries.size()), entry_array,
                     emit_vu_image_records(table, microcode));
    std::unique_ptr<llvm::Module> module = table.take_module();
    return std::move(compile_modules({module.get()}, cpu, 1).front());
}

std::uint64_t sum_of_counts(const std::map<std::string, std::uint64_t>& counts) {
    std::uint64_t sum = 0;
    for (const auto& [reason, count] : counts)
        sum += count;
    return sum;
}

std::string summary_text(const PackageStats& stats, const Digest& digest, const ContextLayout& layout,
                         const PackageOptions& options) {
    std::string text = fmt::format("format {} elf {} layout {:016X} cpu {}\n", code_table_format,
                                   to_hex(digest), layout_hash(layout), options.cpu);
    text +=
        fmt::format("game functions: {} found, {} translated, {} not translated (the reference core runs "
                    "those); {} re-entry places\n",
                    stats.found, stats.translated, sum_of_counts(stats.not_translated), stats.reentry_places);
    text += fmt::format("VU1 microcode: {} image(s), {} block starts, {} other entries\n",
                        stats.vu_image_count, stats.vu_block_starts, stats.vu_other_entries);
    text += fmt::format(
        "time: translation {:.1f} s, compilation {:.1f} s ({} threads), link {:.1f} s; {} bytes\n",
        stats.translate_seconds, stats.compile_seconds, compile_thread_count(options.threads),
        stats.link_seconds, stats.output_bytes);
    return text;
}

} // namespace

CompileEffort rest_effort(const PackageOptions& options) {
    return !options.hot.empty() && options.effort == CompileEffort::light ? CompileEffort::cold
                                                                          : options.effort;
}

void log_message(const PackageOptions& options, std::string_view text) {
    if (options.log)
        options.log(text);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::filesystem::path summary_path(const std::filesystem::path& output) {
    std::filesystem::path summary = output;
    summary.replace_extension(".txt");
    if (summary == output)
        summary += ".txt";
    return summary;
}

PackageStats build_package(std::span<const std::uint8_t> program, const ContextLayout& layout,
                           const std::filesystem::path& output, const PackageOptions& options) {
    if (output.empty())
        fail("the output path of the package is empty");
    library_target(output); // an output that cannot be written is refused before any work
    const Clock::time_point start = Clock::now();
    PackageStats stats;
    std::vector<std::uint8_t> working(program.begin(), program.end());
    apply_game_patch(working, options);
    const ElfImage image = ElfImage::parse(std::move(working));

    // The digest is of the file as read: the runtime compares it with the unpatched program.
    Sha256 sha;
    sha.update(program);
    const Digest digest = sha.finish();

    const CodeMap code_map = discover_functions(image);
    TranslatorConfig config = make_translator_config(layout);
    config.system_ops = options.system_ops;
    config.trace_entries = options.system_ops && recomp_switch(RecompSwitch::trace_entries).set;

    std::unique_ptr<EeTranslator> main =
        EeTranslator::create(image, code_map, config, layout.ram_size, options.threads, options.hot);
    stats.found = code_map.functions.size();
    if (!options.hot.empty()) {
        std::size_t listed = 0;
        for (std::uint32_t start : options.hot) {
            const FunctionInfo* function = code_map.function_at(start);
            listed += function && function->start == start;
        }
        log_message(
            options,
            fmt::format("Hot code: {} of the {} listed starts are functions of the program "
                        "and get the full compile pipeline; the program's other functions get the cold one",
                        listed, options.hot.size()));
    }
    std::vector<std::unique_ptr<RegionTranslation>> regions;
    for (const RelocatedRegion& region : options.regions) {
        ByteView bytes = image.read_range(region.from, region.size);
        auto& r = *regions.emplace_back(std::make_unique<RegionTranslation>());
        r.image = make_elf_from_blob(region.to, std::span<const std::uint8_t>(bytes.data, bytes.size));
        r.code_map = discover_functions(r.image);
        TranslatorConfig region_config = config;
        region_config.dispatcher = fmt::format("qor_dispatch_{:08X}", region.to);
        r.translator =
            EeTranslator::create(r.image, r.code_map, region_config, layout.ram_size, options.threads);
        std::vector<std::uint32_t> region_starts;
        for (const FunctionInfo& function : r.code_map.functions)
            region_starts.push_back(function.start);
        stats.found += region_starts.size();
        for (const std::optional<std::string>& reason : r.translator->translate_all(region_starts))
            count_reason(stats, reason);
        stats.translated += r.translator->translated_count();
        for (const auto& [reason, count] : r.translator->stop_reasons())
            stats.stops[reason] += count;
        log_message(options,
                    fmt::format("Relocated code at {:08X} ({} bytes from {:08X}): {} functions translated",
                                region.to, region.size, region.from, r.translator->translated_count()));
    }

    // The microcode is translated and compiled beside the program, from the start: it needs nothing
    // of the program's translation, it fills the processors that the translation leaves idle, and its
    // largest module would otherwise run alone at the end while the other threads wait. The code
    // table follows it on that thread, once the program's translation hands over its lists, so that
    // it compiles beside the program's modules instead of after them.
    VuTranslator microcode(config, make_vu_layout(layout), make_vu_constants(layout));
    std::vector<VuImage> vu_images = build_vu_images(image, layout.vu_mem_size);
    const std::size_t vu_image_count = vu_images.size();
    auto translate_microcode = [&] {
        for (VuImage& vu_image : vu_images)
            microcode.add_image(vu_image.address, std::move(vu_image.words));
        return microcode.compile(options.cpu, options.threads);
    };
    std::vector<ObjectFile> microcode_objects;
    std::optional<ObjectFile> table_object;
    std::exception_ptr microcode_failure;
    std::optional<std::jthread> microcode_compile;
    // Declared after the thread, so that it goes before the thread is joined: a run that fails
    // before it hands the lists over breaks the promise, which ends the thread's wait.
    std::promise<CodeLists> code_lists;
    try {
        microcode_compile.emplace([&, lists = code_lists.get_future()]() mutable {
            try {
                microcode_objects = translate_microcode();
                table_object = compile_code_table(lists.get(), microcode, digest, layout, options.cpu);
            } catch (...) {
                microcode_failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        microcode_objects = translate_microcode(); // on this thread after all
    }

    std::vector<std::uint32_t> starts;
    for (const FunctionInfo& function : code_map.functions) {
        if (std::find(options.never_translated.begin(), options.never_translated.end(), function.start) ==
            options.never_translated.end())
            starts.push_back(function.start);
    }
    for (const std::optional<std::string>& reason : main->translate_all(starts))
        count_reason(stats, reason);
    stats.translated += main->translated_count();
    stats.reentry_places = main->reentry_count();
    for (const auto& [reason, count] : main->stop_reasons())
        stats.stops[reason] += count;

    stats.translate_seconds = seconds_since(start);
    log_message(options,
                fmt::format("Translated {} of {} game functions and {} microcode image(s) in {:.1f} s; "
                            "compiling for {} ...",
                            stats.translated, stats.found, vu_image_count, stats.translate_seconds,
                            options.cpu));

    const Clock::time_point compile_start = Clock::now();
    CodeLists code;
    add_code(*main, code.functions, code.entries);
    for (const auto& r : regions)
        add_code(*r->translator, code.functions, code.entries);
    if (microcode_compile)
        code_lists.set_value(std::move(code));
    std::vector<ObjectFile> objects = main->compile_objects(options.cpu, rest_effort(options));
    for (const auto& r : regions) {
        for (ObjectFile& object : r->translator->compile_objects(options.cpu, options.effort))
            objects.push_back(std::move(object));
    }
    microcode_compile.reset(); // joins
    if (microcode_failure)
        std::rethrow_exception(microcode_failure);
    for (ObjectFile& object : microcode_objects)
        objects.push_back(std::move(object));
    stats.vu_image_count = microcode.image_count();
    stats.vu_block_starts = microcode.block_counts().blocks;
    stats.vu_other_entries = microcode.entry_count();
    if (!table_object)
        table_object = compile_code_table(std::move(code), microcode, digest, layout, options.cpu);
    objects.push_back(std::move(*table_object));
    stats.compile_seconds = seconds_since(compile_start);
    log_message(options, fmt::format("Compiled {} object files in {:.1f} s; linking ...", objects.size(),
                                     stats.compile_seconds));

    // The summary describes the library beside it: the old one goes before the new library takes its
    // place, and the new one is written after, so a run stopped anywhere leaves a summary only beside
    // the library it belongs to.
    const Clock::time_point link_start = Clock::now();
    const std::filesystem::path summary = summary_path(output);
    link_code_library(objects, output, [&](const std::filesystem::path& partial) {
        stats.link_seconds = seconds_since(link_start);
        stats.output_bytes = ReadOnlyFile(partial).size();
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(summary, ec)) &&
            std::filesystem::remove(summary, ec))
            host::sync_folder(summary.parent_path());
    });

    stats.summary = summary_text(stats, digest, layout, options);
    try {
        write_file(summary, stats.summary);
    } catch (const std::exception&) {
        // The summary is a courtesy: the library is written, and the run has succeeded.
    }
    log_message(options,
                fmt::format("Wrote '{}' ({:.1f} MB) in {:.1f} s.", path_to_utf8(output),
                            static_cast<double>(stats.output_bytes) / bytes_per_mb, seconds_since(start)));
    return stats;
}

} // namespace qor
