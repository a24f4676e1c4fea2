// The float program run both ways: translated, on a bench machine, and natively in the runtime's
// floating-point mode. The tests compare the two; the benchmark times them.
#pragma once

#include "float_program.h"
#include "recomp/tests/bench/guest_bench.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace qor::float_program {

// The program built with 32-bit registers and with 64-bit registers.
inline constexpr const char* builds[] = {QOR_FLOAT_PROGRAM_O32, QOR_FLOAT_PROGRAM_N32};

inline constexpr std::uint32_t results_address = 0x00300000;
inline constexpr std::uint32_t stack_top = 0x01F00000;

class Translated {
public:
    // In-process code for this processor, or a code library for "x86-64-v3" in the folder.
    explicit Translated(const char* build, const bench::TranslateOptions& options = {},
                        const std::optional<std::filesystem::path>& library_folder = std::nullopt)
        : program_(load_elf(build), options),
          code_(library_folder ? program_.library(*library_folder) : program_.jit()) {
        machine_.load(program_.program);
    }

    const bench::TranslatedProgram& program() const { return program_; }

    // The words the program wrote, or none when the run did not end at its syscall.
    std::vector<std::uint32_t> run(int rounds) {
        machine_.set_gpr(29, stack_top);
        machine_.set_gpr(4, results_address);
        machine_.set_gpr(5, static_cast<std::uint64_t>(rounds));
        bench::RunResult result = machine_.run(program_.program.entry, code_, 1u << 30);
        if (result.end != bench::RunEnd::syscall)
            return {};
        std::vector<std::uint32_t> words(static_cast<std::uint32_t>(machine_.gpr(2)));
        std::memcpy(words.data(), machine_.ram.data() + results_address, 4 * words.size());
        return words;
    }

private:
    bench::TranslatedProgram program_;
    bench::CodeLookup code_;
    bench::GuestMachine machine_;
};

inline std::vector<std::uint32_t> run_native(int rounds) {
    std::vector<std::uint32_t> words(FLOAT_PROGRAM_WORDS);
    bench::RuntimeFloatMode mode;
    words.resize(::float_program(words.data(), rounds));
    return words;
}

} // namespace qor::float_program
