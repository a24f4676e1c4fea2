/*
 * Turns guest assembly into native code and runs it against a simulated guest thread. Source
 * passes through an external assembler and linker, function discovery and the translator, and ends
 * as a CodeLookup, either compiled in this process or linked into a code library and loaded back.
 * GuestMachine then calls whatever the lookup finds for the pc in its context, until nothing is
 * found or the call limit is reached. During a call a thread-local pointer leads the static
 * callbacks to the calling machine, so they work only inside GuestMachine::call.
 */
#include "recomp/translate/tests/guest_bench.h"

#include "common/error.h"
#include "common/files.h"
#include "host/library.h"
#include "host/process.h"
#include "recomp/backend/code_table_builder.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/backend/link_code_library.h"
#include "recomp/translate/translated_function.h"

#include <fmt/format.h>
#include <llvm/IR/LLVMContext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <xmmintrin.h>

namespace qor::bench {

namespace {

// Keeps the opcode and function fields and drops the 20-bit code field between them, so a SYSCALL
// matches whatever code it carries: 0x0000004C masks to 0x0000000C, while BREAK, 0x0000000D, stays
// different.
constexpr std::uint32_t syscall_word_mask = 0xFC00003F;
constexpr std::uint32_t syscall_word = 0x0000000C;
// Flush-to-zero, denormals-are-zero, round toward zero: the runtime's mode for guest code.
constexpr unsigned runtime_mxcsr_bits = 0x8000 | 0x0040 | 0x6000;

// Set only while call() is executing, and separate for each host thread, so machines on different
// threads do not receive each other's callbacks.
thread_local GuestMachine* running = nullptr;

// Binary search, so the list must be in ascending address order. Only an exact match counts: an
// address in the middle of a function gives nullptr unless it is listed itself.
EeFunction find_in(const std::vector<std::pair<std::uint32_t, EeFunction>>& list, std::uint32_t pc) {
    auto it = std::lower_bound(list.begin(), list.end(), pc,
                               [](const auto& entry, std::uint32_t a) { return entry.first < a; });
    return it != list.end() && it->first == pc ? it->second : nullptr;
}

// Clears the top three bits, so both kernel views reach the same RAM: 0x80100000 and 0xA0100000
// become 0x00100000. The result is at most 0x1FFFFFFF, so adding 4 to it cannot wrap.
std::uint32_t physical(std::uint32_t address) {
    return address & 0x1FFFFFFF;
}

} // namespace

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    // The random number separates processes that run at the same time, and the counter separates
    // folders within one process.
    static const unsigned run = std::random_device{}();
    path_ = std::filesystem::temp_directory_path() / fmt::format("qor-bench-{:08x}-{}", run, counter++);
    // A leftover folder with the same name would otherwise bring old files into this run.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload is used because a destructor must not throw; a folder that cannot be
    // removed is left behind.
    std::filesystem::remove_all(path_, ignored);
}

ElfImage assemble(const std::string& source, std::uint32_t text_address) {
    // The folder and its files last until the function returns, which is after load_elf has read
    // the linked file.
    TempFolder folder;
    // The source starts right at _start, so its first instruction sits at text_address. With
    // noreorder and noat in force, the snippet fills its own delay slots and may use $at itself.
    std::string text = ".set noreorder\n.set noat\n.text\n.globl _start\n_start:\n" + source + "\n";
    write_file(folder.path() / "snippet.s", text);
    host::ProcessResult as =
        host::run_process(QOR_BENCH_MIPS_AS, {"-march=r5900", "-mabi=32", "-msingle-float",
                                              (folder.path() / "snippet.s").string(), "-o",
                                              (folder.path() / "snippet.o").string()});
    if (as.exit_code != 0)
        fail("assembling the snippet failed:\n{}\n{}", as.output, source);
    host::ProcessResult ld =
        host::run_process(QOR_BENCH_MIPS_LD,
                          {"-T", QOR_BENCH_SNIPPET_SCRIPT, fmt::format("-Ttext=0x{:08X}", text_address), "-o",
                           (folder.path() / "snippet.elf").string(), (folder.path() / "snippet.o").string()});
    if (ld.exit_code != 0)
        fail("linking the snippet failed:\n{}", ld.output);
    return load_elf(folder.path() / "snippet.elf");
}

EeFunction CodeLookup::find(std::uint32_t pc) const {
    // A function start wins when an address is in both lists.
    if (EeFunction function = find_in(functions, pc))
        return function;
    return find_in(entries, pc);
}

RuntimeFloatMode::RuntimeFloatMode() : saved_(_mm_getcsr()) {
    // Both rounding bits set mean round toward zero. From the processor's default 0x1F80 this
    // gives 0xFFC0; the exception masks are kept as they were.
    _mm_setcsr((saved_ & ~0x6000u) | runtime_mxcsr_bits);
}

RuntimeFloatMode::~RuntimeFloatMode() {
    // Restores the whole register, so exception flags raised by guest code are dropped too.
    _mm_setcsr(saved_);
}

GuestMachine::GuestMachine(const ContextLayout& layout) : layout_(layout) {}

void GuestMachine::load(const ElfImage& program) {
    for (const ElfSegment& segment : program.segments) {
        // Only bytes present in the file are copied. Zero-filled data is not cleared here, so it
        // holds whatever RAM held before.
        if (segment.type != segment_type_load || segment.filesz == 0)
            continue;
        ByteView bytes = program.read_range(segment.vaddr, segment.filesz);
        std::uint32_t at = physical(segment.vaddr);
        // The sum is made in 64 bits so that a large segment cannot wrap round and pass the check.
        if (std::uint64_t{at} + bytes.size > package_layout.ram_size)
            fail("segment at {:08X} does not fit in guest RAM", segment.vaddr);
        std::memcpy(ram.data() + at, bytes.data, bytes.size);
    }
}

void GuestMachine::call(EeFunction function) {
    set_word(layout_.budget, static_cast<std::uint32_t>(call_budget));
    // The starting point for note_stack, taken before the native code is entered.
    call_frame_ = __builtin_frame_address(0);
    RuntimeFloatMode mode;
    // The previous machine is kept and put back afterwards, so a call made from within another
    // machine's call leaves the outer one's callbacks working.
    GuestMachine* outer = std::exchange(running, this);
    function(context(), ram.data(), scratchpad.data(), &callbacks_);
    running = outer;
}

// Each native call leaves the next guest address in the context's pc word, and the loop carries on
// from there. Registers and memory are not reset, so a test sets them up beforehand.
RunResult GuestMachine::run(std::uint32_t pc, const CodeLookup& code, std::uint32_t max_calls) {
    RunResult result;
    set_pc(pc);
    for (;;) {
        result.pc = this->pc();
        std::uint32_t at = physical(result.pc);
        // The lookup comes before the SYSCALL test and the limit, so a program that reaches its
        // SYSCALL after exactly max_calls calls still ends as syscall, not call_limit.
        EeFunction function = code.find(result.pc);
        if (!function) {
            // The range test comes first, so the four bytes are read only when they lie inside
            // RAM. They are put together in little-endian order.
            bool is_syscall =
                at + 4 <= package_layout.ram_size && result.pc % 4 == 0 &&
                ((ram[at] | ram[at + 1] << 8 | ram[at + 2] << 16 | std::uint32_t{ram[at + 3]} << 24) &
                 syscall_word_mask) == syscall_word;
            result.end = is_syscall ? RunEnd::syscall : RunEnd::no_code;
            return result;
        }
        if (result.calls == max_calls) {
            result.end = RunEnd::call_limit;
            return result;
        }
        ++result.calls;
        call(function);
    }
}

// The offset is not checked, so offset + 4 must stay within the context array. Copying with memcpy
// avoids alignment and aliasing trouble.
std::uint32_t GuestMachine::word(std::uint32_t offset) const {
    std::uint32_t value;
    std::memcpy(&value, context_.data() + offset, 4);
    return value;
}

void GuestMachine::set_word(std::uint32_t offset, std::uint32_t value) {
    std::memcpy(context_.data() + offset, &value, 4);
}

std::uint64_t GuestMachine::dword(std::uint32_t offset) const {
    std::uint64_t value;
    std::memcpy(&value, context_.data() + offset, 8);
    return value;
}

void GuestMachine::set_dword(std::uint32_t offset, std::uint64_t value) {
    std::memcpy(context_.data() + offset, &value, 8);
}

// Registers are 128 bits wide in the context: the low half is at the register's offset and the
// high half 8 bytes further on.
std::uint64_t GuestMachine::gpr(unsigned n) const {
    return dword(layout_.gpr_base + n * layout_.gpr_stride);
}

std::uint64_t GuestMachine::gpr_hi(unsigned n) const {
    return dword(layout_.gpr_base + n * layout_.gpr_stride + 8);
}

// Writes both halves, so leaving out the high argument clears the upper 64 bits.
void GuestMachine::set_gpr(unsigned n, std::uint64_t low, std::uint64_t high) {
    set_dword(layout_.gpr_base + n * layout_.gpr_stride, low);
    set_dword(layout_.gpr_base + n * layout_.gpr_stride + 8, high);
}

GuestMachine& GuestMachine::of(GuestContextPtr context) {
    // Only the machine that is running calls back, always with its own context.
    (void)context;
    running->note_stack(__builtin_frame_address(0));
    return *running;
}

// The stack grows down; a callback's frame lies below every frame of the translated code that called it.
void GuestMachine::note_stack(const void* frame) {
    auto depth = reinterpret_cast<std::uintptr_t>(call_frame_) - reinterpret_cast<std::uintptr_t>(frame);
    // The maximum is kept over the machine's whole life and is not reset by a new call.
    deepest_stack_ = std::max<std::size_t>(deepest_stack_, depth);
}

std::uint64_t GuestMachine::hw_read(GuestContextPtr context, std::uint32_t address,
                                    std::uint32_t size) noexcept {
    GuestMachine& machine = of(context);
    auto it = machine.hw_values.find(address);
    std::uint64_t value = it != machine.hw_values.end() ? it->second : machine.hw_default;
    // The log keeps the full value as returned, not cut to size, so a test can tell whether the
    // translated code narrows it.
    machine.hw_log.push_back({false, address, value, size});
    return value;
}

void GuestMachine::hw_write(GuestContextPtr context, std::uint32_t address, std::uint64_t value,
                            std::uint32_t size) noexcept {
    GuestMachine& machine = of(context);
    machine.hw_log.push_back({true, address, value, size});
    // Stored under the exact address, so a later read there gets this value at any size, while a
    // read 4 bytes further on does not.
    machine.hw_values[address] = value;
    // An empty exit_on_write equals no address, so no exit is requested by default.
    if (machine.exit_on_write == address)
        machine.set_exit_word(1);
}

void GuestMachine::cop0_op(GuestContextPtr context, std::uint32_t word) noexcept {
    of(context).cop0_log.push_back(word);
}

// The initialisers run in member order, so discovery reads the program member after the image has
// been moved into it, not the emptied parameter.
TranslatedProgram::TranslatedProgram(ElfImage program_image, const TranslateOptions& options)
    : program(std::move(program_image)), code_map(discover_functions(program, options.hints)),
      config(make_translator_config(package_layout)), effort(options.effort) {
    // The options must be in config before the translator is created from it.
    config.system_ops = options.system_ops;
    config.trace_entries = options.trace_entries;
    config.opaque_float_operands = options.opaque_float_operands;
    config.function_wide_words = options.function_wide_words;
    config.narrow_words = options.narrow_words;
    config.low_words = options.low_words;
    config.call_summaries = options.call_summaries;
    config.inline_leaves = options.inline_leaves;
    config.write_through = options.write_through;
    translator =
        EeTranslator::create(program, code_map, config, options.ram_bound, options.threads, options.hot);
    std::vector<std::uint32_t> starts;
    for (const FunctionInfo& function : code_map.functions)
        starts.push_back(function.start);
    // The reasons run parallel to starts, and an empty one means the function was translated.
    std::vector<std::optional<std::string>> reasons = translator->translate_all(starts);
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (reasons[i])
            rejected[starts[i]] = *reasons[i];
}

// Compilation must come first, since the addresses are read from its result. Nothing is sorted
// here, so find() relies on the translator listing both sets in address order.
CodeLookup TranslatedProgram::jit() {
    translator->compile_jit(effort);
    CodeLookup code;
    for (const auto& [start, address] : translator->jit_addresses())
        code.functions.emplace_back(start, reinterpret_cast<EeFunction>(address));
    for (const auto& [place, start] : translator->reentry_places())
        code.entries.emplace_back(place, reinterpret_cast<EeFunction>(translator->jit_addresses().at(start)));
    code.dispatcher = reinterpret_cast<EeFunction>(translator->jit_symbol(config.dispatcher));
    return code;
}

// Entries name the symbol of their containing function, and linking the table object with the code
// objects resolves those names to addresses.
CodeLookup TranslatedProgram::library(const std::filesystem::path& folder) {
    std::vector<AddressSymbol> functions;
    for (std::uint32_t start : translator->translated_functions())
        functions.push_back({start, fn_name(start)});
    std::vector<AddressSymbol> entries;
    for (const auto& [place, start] : translator->reentry_places())
        entries.push_back({place, fn_name(start)});
    std::vector<ObjectFile> objects = translator->compile_objects("x86-64-v3", effort);

    // Declared before the builder and the module so that it is destroyed after them, as LLVM
    // requires.
    llvm::LLVMContext context;
    CodeTableBuilder table(context);
    llvm::Constant* entry_array = table.emit_entries(entries, "entries");
    llvm::Constant* function_array = table.emit_entries(functions, "functions");
    table.emit_table(Digest{}, layout_hash(package_layout), "x86-64-v3",
                     static_cast<std::uint32_t>(functions.size()), function_array,
                     static_cast<std::uint32_t>(entries.size()), entry_array, {});
    std::unique_ptr<llvm::Module> module = table.take_module();
    std::vector<ObjectFile> table_object = compile_modules({module.get()}, "x86-64-v3", 1);
    objects.push_back(std::move(table_object.front()));

    std::filesystem::path output = folder / code_library_name;
    link_code_library(objects, output);
    return load_code_library(output);
}

// The handle is not kept or closed, so the returned reference stays valid for the rest of the
// process.
const QorCodeTable& load_code_table(const std::filesystem::path& output) {
    std::string error;
    void* library = host::load_library(output, error);
    if (!library)
        fail("cannot load '{}': {}", output.string(), error);
    auto* code_table =
        static_cast<const QorCodeTable*>(host::library_symbol(library, code_table_symbol.data(), error));
    if (!code_table)
        fail("no code table in '{}': {}", output.string(), error);
    return *code_table;
}

CodeLookup load_code_library(const std::filesystem::path& output) {
    const QorCodeTable* code_table = &load_code_table(output);
    CodeLookup code;
    code.table = code_table;
    // The table's order is taken over unchanged, so it must already be ascending for find() to
    // work.
    for (std::uint32_t i = 0; i < code_table->function_count; ++i)
        code.functions.emplace_back(code_table->functions[i].address,
                                    reinterpret_cast<EeFunction>(code_table->functions[i].function));
    for (std::uint32_t i = 0; i < code_table->entry_count; ++i)
        code.entries.emplace_back(code_table->entries[i].address,
                                  reinterpret_cast<EeFunction>(code_table->entries[i].function));
    code.dispatcher = reinterpret_cast<EeFunction>(code_table->dispatcher);
    return code;
}

std::unique_ptr<TranslatedProgram> translate_snippet(const std::string& source,
                                                     const TranslateOptions& options) {
    // Returned by pointer because the class can be neither copied nor moved.
    return std::make_unique<TranslatedProgram>(assemble(source), options);
}

} // namespace qor::bench
