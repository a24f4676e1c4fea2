// The test bench: plays the runtime's side for translated code. It assembles R5900 snippets,
// translates them, runs them with a context laid out by the ContextLayout, guest RAM, a scratchpad
// and callbacks that record every hardware access and COP0 call, and lets a test inspect the result.
#pragma once

#include "common/abi/callbacks.h"
#include "common/abi/code_table.h"
#include "common/abi/context_layout.h"
#include "common/elf_image.h"
#include "common/error.h"
#include "recomp/discovery/code_map.h"
#include "recomp/translate/ee/ee_translator.h"
#include "recomp/translate/translator_config.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor::bench {

// Assembles R5900 code (".set noreorder" is in force, the first line is "_start", at text_address)
// into a program; ".data" lands at 0x00200000.
ElfImage assemble(const std::string& source, std::uint32_t text_address = 0x00100000);

// Native code for guest addresses: function starts first, then re-entry places.
struct CodeLookup {
    std::vector<std::pair<std::uint32_t, EeFunction>> functions; // sorted by address
    std::vector<std::pair<std::uint32_t, EeFunction>> entries;   // sorted by address
    EeFunction dispatcher = nullptr;
    const QorCodeTable* table = nullptr; // when the code comes from a code library

    EeFunction find(std::uint32_t pc) const;
};

// Loads a linked code library (never unloaded) and finds its code table.
const QorCodeTable& load_code_table(const std::filesystem::path& library);
// Loads a linked code library and reads its code table.
CodeLookup load_code_library(const std::filesystem::path& library);

struct HwAccess {
    bool write = false;
    std::uint32_t address = 0; // as the program computed it
    std::uint64_t value = 0;   // written, or returned to the code
    std::uint32_t size = 0;
    bool operator==(const HwAccess&) const = default;
};

enum class RunEnd { syscall, no_code, call_limit };

struct RunResult {
    RunEnd end = RunEnd::no_code;
    std::uint32_t pc = 0; // where execution would go on
    std::uint32_t calls = 0;
};

inline constexpr std::int32_t budget_per_call = 100000;

// The runtime's floating-point mode in MXCSR (round toward zero, flush-to-zero, denormals-are-zero)
// while the object lives; the earlier mode comes back after it.
class RuntimeFloatMode {
public:
    RuntimeFloatMode();
    ~RuntimeFloatMode();
    RuntimeFloatMode(const RuntimeFloatMode&) = delete;
    RuntimeFloatMode& operator=(const RuntimeFloatMode&) = delete;

private:
    unsigned saved_;
};

// One guest thread with its memory, and the runtime's callbacks.
class GuestMachine {
public:
    GuestMachine() : GuestMachine(package_layout) {}
    explicit GuestMachine(const ContextLayout& layout);
    GuestMachine(const GuestMachine&) = delete;
    GuestMachine& operator=(const GuestMachine&) = delete;

    // Copies the program's initialised data into guest RAM.
    void load(const ElfImage& program);

    // Calls one native function as the runtime does: a fresh budget of call_budget, the runtime's
    // floating-point mode.
    void call(EeFunction function);
    // Runs from pc until a SYSCALL word, an address without code, or max_calls calls.
    RunResult run(std::uint32_t pc, const CodeLookup& code, std::uint32_t max_calls = 1000);

    std::uint64_t gpr(unsigned n) const;
    std::uint64_t gpr_hi(unsigned n) const;
    void set_gpr(unsigned n, std::uint64_t low, std::uint64_t high = 0);
    std::uint32_t pc() const { return word(layout_.pc); }
    void set_pc(std::uint32_t pc) { set_word(layout_.pc, pc); }
    std::int32_t budget() const { return static_cast<std::int32_t>(word(layout_.budget)); }
    std::uint32_t exit_word() const { return word(layout_.exit_word); }
    void set_exit_word(std::uint32_t value) { set_word(layout_.exit_word, value); }
    std::uint32_t word(std::uint32_t offset) const;
    void set_word(std::uint32_t offset, std::uint32_t value);
    std::uint64_t dword(std::uint32_t offset) const;
    void set_dword(std::uint32_t offset, std::uint64_t value);
    void* context() { return context_.data(); }

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(guest_ram_area_size);
    std::vector<std::uint8_t> scratchpad = std::vector<std::uint8_t>(scratchpad_area_size);

    // What the callbacks saw, in order.
    std::vector<HwAccess> hw_log;
    std::vector<std::uint32_t> cop0_log;
    // What hw_read answers for an address: a value given here, else the last one written there,
    // else hw_default.
    std::map<std::uint32_t, std::uint64_t> hw_values;
    std::uint64_t hw_default = 0;
    // A hardware write to this address sets the exit-request word, as the runtime could.
    std::optional<std::uint32_t> exit_on_write;
    std::int32_t call_budget = budget_per_call;

    // The deepest native stack below call() that a callback has seen, in bytes.
    std::size_t deepest_stack() const { return deepest_stack_; }

private:
    static std::uint64_t hw_read(GuestContextPtr context, std::uint32_t address, std::uint32_t size) noexcept;
    static void hw_write(GuestContextPtr context, std::uint32_t address, std::uint64_t value,
                         std::uint32_t size) noexcept;
    static void cop0_op(GuestContextPtr context, std::uint32_t word) noexcept;
    static GuestMachine& of(GuestContextPtr context);
    void note_stack(const void* frame);

    ContextLayout layout_;
    alignas(16) std::array<std::uint8_t, 2048> context_{};
    EeCallbacks callbacks_{&hw_read, &hw_write, &cop0_op};
    const void* call_frame_ = nullptr;
    std::size_t deepest_stack_ = 0;
};

struct TranslateOptions {
    bool system_ops = true;
    bool trace_entries = false;
    bool opaque_float_operands = true;
    bool function_wide_words = true;
    bool narrow_words = true;
    bool low_words = true;
    bool call_summaries = true;
    bool inline_leaves = true;
    bool write_through = true;
    CompileEffort effort = CompileEffort::light;
    unsigned threads = 1;
    std::uint32_t ram_bound = package_layout.ram_size;
    std::vector<std::uint32_t> hints;
    std::set<std::uint32_t> hot; // functions that get the full compile effort
};

// A program, its code map and a translator that has been given every discovered function.
class TranslatedProgram {
public:
    TranslatedProgram(ElfImage program, const TranslateOptions& options = {});
    TranslatedProgram(const TranslatedProgram&) = delete;
    TranslatedProgram& operator=(const TranslatedProgram&) = delete;

    // Compiles into this process; the lookup is built from the translated starts and re-entry places.
    CodeLookup jit();
    // Compiles for "x86-64-v3", links a code library in the folder with its code table, loads it and
    // reads the table.
    CodeLookup library(const std::filesystem::path& folder);

    ElfImage program;
    CodeMap code_map;
    TranslatorConfig config;
    CompileEffort effort;
    std::unique_ptr<EeTranslator> translator;
    std::map<std::uint32_t, std::string> rejected; // start to the reason it was not translated
};

// assemble + TranslatedProgram, the usual start of a test.
std::unique_ptr<TranslatedProgram> translate_snippet(const std::string& source,
                                                     const TranslateOptions& options = {});

// A folder of its own under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace qor::bench
