// Prints how fast translated code runs: a compute-heavy differential program (crcsort: CRC32 over
// 4 MiB, a sort of 256 Ki words; or the float kernels), built for the R5900 and run translated through
// the test bench from the code library (x86-64-v3) and from the JIT (host processor), against the same
// source built natively at -O2, both in the runtime's floating-point mode. The ratio is native time /
// translated time; each figure is the best of several runs. The last lines show the code library
// built with LLVM's full O2 pipeline and without opaque float operands: what each choice costs or
// saves, measured in the same run.
#include "recomp/translate/tests/guest_bench.h"

extern "C" {
#include "program.h"
struct ResultBuffer result_buffer;
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t result_address = 0x01000000;
constexpr int runs = 5;

// The best of several timed runs, in seconds.
double best_of(const std::function<void()>& setup, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        setup();
        auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

std::vector<std::uint8_t> native_results() {
    return {result_buffer.bytes, result_buffer.bytes + result_buffer.size};
}

// Without opaque float operands LLVM may fold float operations in its own mode, so those results are
// not checked.
double translated(const qor::bench::TranslatedProgram& program, const qor::bench::CodeLookup& code,
                  const std::vector<std::uint8_t>& expected, bool check = true) {
    std::unique_ptr<qor::bench::GuestMachine> machine;
    double seconds = best_of(
        [&] {
            machine = std::make_unique<qor::bench::GuestMachine>();
            machine->load(program.program);
        },
        [&] {
            qor::bench::RunResult run = machine->run(program.program.entry, code, 100'000'000);
            if (run.end != qor::bench::RunEnd::syscall)
                qor::fail("the translated run ended at {:08X}", run.pc);
        });
    std::uint32_t size;
    std::memcpy(&size, machine->ram.data() + result_address, 4);
    const std::uint8_t* bytes = machine->ram.data() + result_address + 4;
    if (check && std::vector<std::uint8_t>(bytes, bytes + size) != expected)
        qor::fail("the translated results differ from the native ones");
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const char* path = argc > 1 ? argv[1] : QOR_SPEED_PROGRAM;
        double native = best_of([] { result_buffer.size = 0; },
                                [] {
                                    qor::bench::RuntimeFloatMode mode;
                                    program_main();
                                });
        std::vector<std::uint8_t> expected = native_results();
        fmt::print("native (-O2):                    {:8.2f} ms\n", native * 1e3);

        // Each variant beside the native run: the shipped form first, then what each lever brings
        // (the same code compiled with LLVM's full O2 pipeline; 32-bit operations left in 64 bits;
        // guest registers kept in the context between blocks, with either pipeline; float operands
        // left to LLVM).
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
        qor::bench::TranslateOptions per_block = shipped;
        per_block.function_wide_words = false;
        qor::bench::TranslateOptions per_block_full = per_block;
        per_block_full.effort = qor::CompileEffort::full;
        const Variant variants[] = {
            {"translated, library (x86-64-v3):", shipped},
            {"translated, JIT (host):         ", shipped, true},
            {"library, full O2 pipeline:      ", full},
            {"library, 32-bit ops widened:    ", wide_ops},
            {"library, registers per block:   ", per_block},
            {"  the same, full O2 pipeline:   ", per_block_full},
            {"library, plain float operands:  ", plain, false, false},
        };
        for (const Variant& variant : variants) {
            qor::bench::TempFolder folder;
            qor::bench::TranslatedProgram program(qor::load_elf(path), variant.options);
            const auto compile_start = Clock::now();
            qor::bench::CodeLookup code = variant.jit ? program.jit() : program.library(folder.path());
            const double compile = std::chrono::duration<double>(Clock::now() - compile_start).count();
            double seconds = translated(program, code, expected, variant.check);
            fmt::print("{} {:8.2f} ms   ratio {:.2f}   (compiled in {:.2f} s)\n", variant.label,
                       seconds * 1e3, native / seconds, compile);
        }
        return 0;
    } catch (const std::exception& e) {
        fmt::print(stderr, "error: {}\n", e.what());
        return 3;
    }
}
