// Code libraries for the runtime's tests: small generated functions behind a real code table, compiled
// and linked the way the package is.
#pragma once

#include "common/abi/code_table.h"
#include "common/abi/context_layout.h"
#include "common/sha256.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::testing {

// One generated function. In this order it: sets registers, runs a busy loop, adds 1 to v0, stores to a
// hardware address through hw_write, loads one through hw_read into v1, sends a word to cop0_op, sets the
// budget, and leaves next_pc.
struct TestFunction {
    std::uint32_t address = 0;
    std::uint32_t next_pc = 0;
    bool reentry = false; // listed among the re-entry places instead of the function starts
    std::vector<std::pair<int, std::uint64_t>> set_registers{}; // register number, low doubleword
    // Iterations of a loop that stores its counter to t0 (all ones: the function never returns).
    std::uint64_t busy_iterations = 0;
    // Bytes (at least 8) of a stack area that the busy loop also writes: a frame that deep puts the
    // return address far from the stack pointer.
    std::uint32_t busy_stack_bytes = 0;
    bool count_in_v0 = false;
    std::optional<std::uint32_t> hw_store_address{};
    std::uint32_t hw_store_value = 0;
    std::optional<std::uint32_t> hw_load_address{};
    std::optional<std::uint32_t> cop0_word{};
    std::optional<std::int32_t> budget_left{};
};

// One place where translated VU1 code of a test image starts. In this order it: counts its calls in a
// data word, stores TOP and ITOP (read through the callbacks) into data words, hands a VI value to
// XGKICK, and leaves next_pc and the stop code.
struct TestVuPlace {
    std::uint32_t address = 0;               // micro-memory byte address
    std::optional<std::uint32_t> count_at{}; // data byte of a word that counts the calls
    std::optional<std::uint32_t> top_to{};   // data byte that TOP is stored at
    std::optional<std::uint32_t> itop_to{};  // data byte that ITOP is stored at
    std::optional<std::uint32_t> kick{};     // the VI value of an XGKICK
    bool kick_after_top = false;             // the VI value is TOP + kick
    std::uint32_t next_pc = 0;
    std::uint32_t stop = 10; // 0, 8 D bit, 9 T bit, 10 E bit; 0x80 or-ed in: the budget ran out
};

// A VU1 microprogram image as the VU1 translator leaves it: the words at their load address, block
// starts served by the image's one function, and further entry places with a function each.
struct TestVuImage {
    std::uint32_t load_address = 0;
    std::vector<std::uint32_t> words;
    std::vector<TestVuPlace> starts;
    std::vector<TestVuPlace> entries;
};

struct TestPackage {
    std::vector<TestFunction> functions;
    std::vector<TestVuImage> vu_images;
    Digest program_digest{};
    std::uint64_t layout_hash = qor::layout_hash(package_layout);
    std::uint32_t magic = code_table_magic;
    std::uint32_t format = code_table_format;
    std::string cpu = "x86-64-v3";
};

// Digest of a file's bytes, for a package that belongs to that program.
Digest digest_of_file(const std::filesystem::path& file);

// Compiles and links the package into the library at output.
void write_test_package(const TestPackage& package, const std::filesystem::path& output);

// The library's bytes cut one byte short of the end of its last loadable segment, as an interrupted copy
// leaves it.
std::vector<std::uint8_t> truncated_library(const std::filesystem::path& library);

} // namespace qor::testing
