// Prints how long the EE translator takes over a whole program (the scale program by default):
// discovery, the call summaries, translation of every function (trial and real pass), and
// compilation to objects.
// With "--profile" after the program it shows instead where compile time goes: one module's share
// of the functions (every 15th) compiled on one thread with the light and the full pipeline, the IR
// passes by their own time and LLVM's timing of the code generator's passes.
#include "common/abi/context_layout.h"
#include "common/elf_image.h"
#include "recomp/discovery/code_map.h"
#include "recomp/translate/ee/call_summary.h"
#include "recomp/translate/ee/ee_translator.h"

#include <fmt/format.h>

#include <llvm/IR/PassTimingInfo.h>
#include <llvm/Pass.h>
#include <llvm/Support/raw_ostream.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <sstream>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time of the calling thread: on a shared machine it varies far less than the wall time.
double thread_seconds() {
    // Counts user and system time of this thread alone; work handed to other threads doesn't
    // appear in it.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Functions 0, 15, 30 and so on are taken, which spreads the sample over the whole program.
constexpr std::size_t profile_share = 15;
constexpr std::size_t profile_lines = 20;

// Each call makes its own translator, so both efforts start from the same untranslated functions.
// Translation is finished before the clocks start, and the printed times cover compilation only.
void profile(const qor::ElfImage& program, const qor::CodeMap& code_map, const qor::TranslatorConfig& config,
             qor::CompileEffort effort) {
    auto translator = qor::EeTranslator::create(program, code_map, config, qor::package_layout.ram_size, 1);
    for (std::size_t i = 0; i < code_map.functions.size(); i += profile_share)
        translator->translate(code_map.functions[i].start);
    // The compiler adds its figures to this local through the pointer, so the pointer is withdrawn
    // again before the function returns.
    qor::CompileProfile times;
    qor::profile_compilation(&times);
    // This flag is global to LLVM. It must be on while the code generator's passes run, and it is
    // turned off again so that later work isn't timed.
    llvm::TimePassesIsEnabled = true;
    const auto start = std::chrono::steady_clock::now();
    const double processor_start = thread_seconds();
    translator->compile_objects("x86-64-v3", effort);
    const double total = seconds_since(start);
    const double processor = thread_seconds() - processor_start;
    llvm::TimePassesIsEnabled = false;
    qor::profile_compilation(nullptr);

    fmt::print("{} pipeline: {} functions, {} instructions; {:.2f} s ({:.2f} processor s): IR {:.2f} s, code "
               "generation {:.2f} s\n",
               effort == qor::CompileEffort::full ? "full" : "light", translator->translated_count(),
               translator->stats().translated_instructions, total, processor, times.optimize_seconds,
               times.codegen_seconds);
    // Putting the time first lets the default pair order sort by it; sorting through reverse
    // iterators puts the slowest pass at the top.
    std::vector<std::pair<double, std::string>> passes;
    for (const auto& [name, seconds] : times.pass_seconds)
        passes.emplace_back(seconds, name);
    std::sort(passes.rbegin(), passes.rend());
    // The percentage is a share of the IR time, not of the whole compilation: a pass of 0.5 s in 2
    // s of IR work shows 25.0 %.
    for (std::size_t i = 0; i < passes.size() && i < profile_lines; ++i)
        fmt::print("  IR {:7.3f} s {:5.1f} %  {}\n", passes[i].first,
                   100 * passes[i].first / times.optimize_seconds, passes[i].second);
    // The same exchange of key and value as above, here to list the most frequent fallbacks first.
    std::vector<std::pair<std::uint64_t, std::string>> fallbacks;
    for (const auto& [kind, count] : times.fallbacks)
        fallbacks.emplace_back(count, kind);
    std::sort(fallbacks.rbegin(), fallbacks.rend());
    for (std::size_t i = 0; i < fallbacks.size() && i < profile_lines; ++i)
        fmt::print("  fast selection fell back {:6} times at {}\n", fallbacks[i].first, fallbacks[i].second);
    std::string report;
    llvm::raw_string_ostream out(report);
    // The reset matters because the timers are shared by the process: without it, the report of
    // the second effort would include the times of the first.
    llvm::reportAndResetTimings(&out);
    std::istringstream lines(report);
    std::string line;
    std::size_t shown = 0;
    bool in_table = false;
    // Lines are skipped until the column heading of a table has been seen. The flag then stays
    // set, so the limit of 21 lines covers any later tables too, and a repeated heading isn't
    // printed.
    while (std::getline(lines, line) && shown < profile_lines + 1) {
        if (line.find("--- Name ---") != std::string::npos)
            in_table = true;
        else if (in_table && !line.empty()) {
            fmt::print("  code generation {}\n", line);
            ++shown;
        }
    }
}

} // namespace

// The phases run in order, each using the result of those before it, and the clock restarts for
// each. The option is looked for only in the second argument, so a program path must precede it.
int main(int argc, char** argv) {
    try {
        const char* path = argc > 1 ? argv[1] : QOR_SCALE_ELF;
        // The clock starts before the file is read, so the discovery time includes loading the
        // ELF.
        auto start = std::chrono::steady_clock::now();
        qor::ElfImage program = qor::load_elf(path);
        qor::CodeMap code_map = qor::discover_functions(program);
        fmt::print("discovery: {} functions, {} words, {:.3f} s\n", code_map.functions.size(),
                   code_map.word_count(), seconds_since(start));

        qor::TranslatorConfig config = qor::make_translator_config(qor::package_layout);
        config.system_ops = true;
        if (argc > 2 && std::strcmp(argv[2], "--profile") == 0) {
            // Light runs first, then full, over the same code map and configuration; the ordinary
            // measurements are skipped.
            for (qor::CompileEffort effort : {qor::CompileEffort::light, qor::CompileEffort::full})
                profile(program, code_map, config, effort);
            return 0;
        }
        // Built again inside the translator; here on its own, for its time.
        start = std::chrono::steady_clock::now();
        const double summaries_cpu = thread_seconds();
        const qor::CallSummaries summaries(code_map, config);
        // A default CallEffect stands for a call that may involve every register, so a function
        // counts as narrow when its summary differs from that. This loop falls within the printed
        // time.
        std::size_t narrow = 0;
        for (const qor::FunctionInfo& function : code_map.functions)
            narrow += summaries.of_call(function.start) != qor::CallEffect{};
        fmt::print("call summaries: {} of {} functions with fewer than every register, {:.3f} s ({:.3f} s "
                   "processor)\n",
                   narrow, code_map.functions.size(), seconds_since(start), thread_seconds() - summaries_cpu);

        // The translation time also covers creating the translator, and with it the second
        // building of the summaries.
        start = std::chrono::steady_clock::now();
        auto translator =
            qor::EeTranslator::create(program, code_map, config, qor::package_layout.ram_size, 0);
        std::vector<std::uint32_t> starts;
        for (const qor::FunctionInfo& function : code_map.functions)
            starts.push_back(function.start);
        translator->translate_all(starts);
        // Rejected functions are found by subtraction: 1000 discovered and 990 translated gives
        // 10.
        fmt::print("translation: {} translated, {} rejected, {} instructions, {} stops, {} re-entry places, "
                   "{:.3f} s\n",
                   translator->translated_count(), code_map.functions.size() - translator->translated_count(),
                   translator->stats().translated_instructions, translator->stats().stops,
                   translator->reentry_count(), seconds_since(start));

        // Only compilation to objects is timed from here; no effort is passed, so the default
        // pipeline of compile_objects applies.
        start = std::chrono::steady_clock::now();
        std::size_t modules = translator->slot_count();
        std::vector<qor::ObjectFile> objects = translator->compile_objects("x86-64-v3");
        std::size_t bytes = 0;
        for (const qor::ObjectFile& object : objects)
            bytes += object.size();
        fmt::print("compile: {} modules, {} object bytes, {:.3f} s\n", modules, bytes, seconds_since(start));
        return 0;
    } catch (const std::exception& error) {
        // Failures thrown in any phase end here, with the message on stderr and exit code 3.
        fmt::print(stderr, "error: {}\n", error.what());
        return 3;
    }
}
