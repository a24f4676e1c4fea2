// Prints how fast translated code runs: a compute-heavy differential program (crcsort: CRC32 over
// 4 MiB, a sort of 256 Ki words; or the float kernels), built for the R5900 and run translated through
// the test bench from the code library (x86-64-v3) and from the JIT (host processor), against the same
// source built natively at -O2, both in the runtime's floating-point mode. The ratio is native time /
// translated time, the median over several pairs of runs, native and translated in turns; the times
// shown are the medians of each side. A "hot list" line compiles only the functions with loops (those
// with re-entry places, a stand-in for the hot command's list of a recorded run) with the full
// pipeline and the others cold, as `qorrecomp package --hot` does. The last lines show the code library
// built with LLVM's full O2 pipeline and without opaque float operands: what each choice costs or
// saves, measured in the same run. A program whose run is short is run several times over in each
// timed run, on both sides (the result buffer emptied before each), so that a pair lasts tens of
// milliseconds; the lowest and highest ratio of the pairs stand beside the median. A third argument
// runs only that many lines from the top (1: the shipped library alone), for builds taken in turns.
#include "recomp/translate/tests/guest_bench.h"

extern "C" {
#include "program.h"
struct ResultBuffer result_buffer;
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t result_address = 0x01000000;
constexpr int runs = 7;
int repeats = QOR_SPEED_REPEATS; // program runs in one timed run; the second argument may change it

// One timed run, in seconds.
double time_of(const std::function<void()>& setup, const std::function<void()>& work) {
    setup();
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The native program and a translated one, timed in turns: on a shared machine a pair sees about the
// same load, so the median of the pairs' ratios varies far less than a ratio of best times.
struct Pairs {
    std::vector<double> native, translated, ratios;

    void add(double native_seconds, double translated_seconds) {
        native.push_back(native_seconds);
        translated.push_back(translated_seconds);
        ratios.push_back(native_seconds / translated_seconds);
    }
};

void run_native() {
    qor::bench::RuntimeFloatMode mode;
    for (int i = 0; i < repeats; ++i) {
        result_buffer.size = 0;
        program_main();
    }
}

std::vector<std::uint8_t> native_results() {
    return {result_buffer.bytes, result_buffer.bytes + result_buffer.size};
}

// Without opaque float operands LLVM may fold float operations in its own mode, so those results are
// not checked.
Pairs translated(const qor::bench::TranslatedProgram& program, const qor::bench::CodeLookup& code,
                 const std::vector<std::uint8_t>& expected, bool check = true) {
    std::unique_ptr<qor::bench::GuestMachine> machine;
    Pairs pairs;
    for (int i = 0; i < runs; ++i) {
        const double native = time_of([] {}, run_native);
        const double seconds = time_of(
            [&] {
                machine = std::make_unique<qor::bench::GuestMachine>();
                machine->load(program.program);
            },
            [&] {
                for (int repeat = 0; repeat < repeats; ++repeat) {
                    std::memset(machine->ram.data() + result_address, 0, 4);
                    qor::bench::RunResult run = machine->run(program.program.entry, code, 100'000'000);
                    if (run.end != qor::bench::RunEnd::syscall)
                        qor::fail("the translated run ended at {:08X}", run.pc);
                }
            });
        pairs.add(native, seconds);
    }
    std::uint32_t size;
    std::memcpy(&size, machine->ram.data() + result_address, 4);
    const std::uint8_t* bytes = machine->ram.data() + result_address + 4;
    if (check && std::vector<std::uint8_t>(bytes, bytes + size) != expected)
        qor::fail("the translated results differ from the native ones");
    return pairs;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const char* path = argc > 1 ? argv[1] : QOR_SPEED_PROGRAM;
        if (argc > 2)
            repeats = std::max(1, std::atoi(argv[2]));
        const int lines = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1 << 30;
        run_native();
        std::vector<std::uint8_t> expected = native_results();

        // Each variant beside the native run: the shipped form first, then what each lever brings
        // (the same code compiled with LLVM's full O2 pipeline; 32-bit operations left in 64 bits;
        // no low-word copies; every register handed over and read back at every call; no small
        // callee inlined; guest
        // registers kept in the context between blocks, with either pipeline; float operands left
        // to LLVM).
        struct Variant {
            const char* label;
            qor::bench::TranslateOptions options;
            bool jit = false;
            bool check = true;
        };
        qor::bench::TranslateOptions shipped;
        qor::bench::TranslateOptions full = shipped;
        full.effort = qor::CompileEffort::full;
        qor::bench::TranslateOptions plain = shipped;
        plain.opaque_float_operands = false;
        qor::bench::TranslateOptions wide_ops = shipped;
        wide_ops.narrow_words = false;
        qor::bench::TranslateOptions no_low_words = shipped;
        no_low_words.low_words = false;
        qor::bench::TranslateOptions every_register = shipped;
        every_register.call_summaries = false;
        qor::bench::TranslateOptions no_inlining = shipped;
        no_inlining.inline_leaves = false;
        qor::bench::TranslateOptions per_block = shipped;
        per_block.function_wide_words = false;
        qor::bench::TranslateOptions per_block_full = per_block;
        per_block_full.effort = qor::CompileEffort::full;
        qor::bench::TranslateOptions hot = shipped;
        hot.effort = qor::CompileEffort::cold; // the functions not listed, as in the package
        std::size_t function_count = 0;
        {
            qor::bench::TranslatedProgram program(qor::load_elf(path), shipped);
            for (const auto& [place, start] : program.translator->reentry_places())
                hot.hot.insert(start);
            function_count = program.translator->translated_count();
        }
        const std::string hot_label = fmt::format(
            "{:<32}", fmt::format("library, hot list ({} of {}):", hot.hot.size(), function_count));
        const Variant variants[] = {
            {"translated, library (x86-64-v3):", shipped},
            {"translated, JIT (host):         ", shipped, true},
            {hot_label.c_str(), hot},
            {"library, full O2 pipeline:      ", full},
            {"library, 32-bit ops widened:    ", wide_ops},
            {"library, no 32-bit low words:   ", no_low_words},
            {"library, all registers at calls:", every_register},
            {"library, no leaves inlined:     ", no_inlining},
            {"library, registers per block:   ", per_block},
            {"  the same, full O2 pipeline:   ", per_block_full},
            {"library, plain float operands:  ", plain, false, false},
        };
        int line = 0;
        for (const Variant& variant : variants) {
            if (line++ == lines)
                break;
            qor::bench::TempFolder folder;
            qor::bench::TranslatedProgram program(qor::load_elf(path), variant.options);
            const auto compile_start = Clock::now();
            qor::bench::CodeLookup code = variant.jit ? program.jit() : program.library(folder.path());
            const double compile = std::chrono::duration<double>(Clock::now() - compile_start).count();
            const Pairs pairs = translated(program, code, expected, variant.check);
            const auto [lowest, highest] = std::minmax_element(pairs.ratios.begin(), pairs.ratios.end());
            fmt::print(
                "{} {:8.2f} ms   native {:6.2f} ms   ratio {:.2f} (median of {} pairs, {:.2f}-{:.2f})   "
                "(compiled in {:.2f} s)\n",
                variant.label, median(pairs.translated) * 1e3, median(pairs.native) * 1e3,
                median(pairs.ratios), runs, *lowest, *highest, compile);
        }
        return 0;
    } catch (const std::exception& e) {
        fmt::print(stderr, "error: {}\n", e.what());
        return 3;
    }
}
