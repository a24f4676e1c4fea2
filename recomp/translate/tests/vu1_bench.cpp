/*
 * Runs translated VU microcode outside the runtime. Code arrives either as function addresses from
 * the JIT or from a code library that is compiled, linked and loaded here, and both become a
 * VuCode of images. VuMachine::run then repeats three steps: find picks a function by comparing
 * the image's words with micro memory, call sets up the state and enters it, and the stop word
 * decides whether to go on. Words must be uploaded before a run, or find does not match the image.
 * The static callbacks reach their machine through a thread-local pointer that call sets around
 * the function.
 */
#include "recomp/translate/tests/vu1_bench.h"

#include "common/error.h"
#include "recomp/backend/code_table_builder.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/backend/link_code_library.h"
#include "recomp/translate/tests/guest_bench.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>

#include <algorithm>
#include <cstring>

namespace qor::bench {

namespace {

// The callbacks are plain functions without a machine argument, so they find theirs here. It is
// set during VuMachine::call, and per thread, so machines on different threads do not mix their
// records.
thread_local VuMachine* running = nullptr;

} // namespace

// Uses the same layout that VuMachine reads and writes its state with, so the offsets in the
// generated code agree with the accessors.
std::unique_ptr<VuTranslator> package_vu_translator() {
    return std::make_unique<VuTranslator>(make_translator_config(package_layout),
                                          make_vu_layout(package_layout), make_vu_constants(package_layout));
}

// Needs a translator whose jit has run. The entries stay empty, so find returns null for a pc
// inside such an image that is not a block start.
VuCode vu_code_from_jit(const VuTranslator& translator) {
    VuCode code;
    for (std::size_t i = 0; i < translator.image_count(); ++i)
        code.images.push_back({translator.image_address(i),
                               translator.image_words(i),
                               reinterpret_cast<VuFunction>(translator.jit_addresses().at(i)),
                               translator.block_starts(i),
                               {}});
    return code;
}

// Copies the words, starts and entries but keeps a pointer to the table, which has to outlive the
// result. The order of starts and entries is kept as stored, and find depends on it being
// ascending.
VuCode vu_code_from_table(const QorCodeTable& table) {
    VuCode code;
    code.table = &table;
    for (std::uint32_t i = 0; i < table.vu_image_count; ++i) {
        const QorVuImageTable& record = table.vu_images[i];
        VuCodeImage image{record.load_address,
                          {record.words, record.words + record.word_count},
                          reinterpret_cast<VuFunction>(record.image_function),
                          {record.starts, record.starts + record.start_count},
                          {}};
        for (std::uint32_t k = 0; k < record.entry_count; ++k)
            image.entries.emplace_back(record.entries[k].address,
                                       reinterpret_cast<VuFunction>(record.entries[k].function));
        code.images.push_back(std::move(image));
    }
    return code;
}

void write_vu_library(VuTranslator& translator, const std::filesystem::path& output, std::uint32_t threads) {
    // The same CPU name goes to both compilations and into the table, so the record describes the
    // code beside it.
    const std::string cpu = "x86-64-v3";
    std::vector<ObjectFile> objects = translator.compile(cpu, threads);

    // Declared before the builder and the module, so it is destroyed after them; LLVM modules must
    // not outlive their context.
    llvm::LLVMContext context;
    CodeTableBuilder table(context);
    const std::vector<llvm::Constant*> images = emit_vu_image_records(table, translator);
    // The lists of functions and entries are empty, since this library holds VU images alone.
    table.emit_table(Digest{}, layout_hash(package_layout), cpu, 0, table.emit_entries({}, "functions"), 0,
                     table.emit_entries({}, "entries"), images);
    // A library of microcode alone still needs the dispatcher the table names.
    llvm::Function* dispatcher = table.function_ref("qor_dispatch");
    // An empty body that just returns is enough to define the symbol for the link. It has to be
    // added before take_module hands the module over.
    llvm::IRBuilder<>(llvm::BasicBlock::Create(context, "", dispatcher)).CreateRetVoid();
    std::unique_ptr<llvm::Module> module = table.take_module();
    // One module goes in, so the single object is taken from the front of the result.
    objects.push_back(std::move(compile_modules({module.get()}, cpu, 1).front()));

    link_code_library(objects, output);
}

// The file name is fixed, so two libraries built in the same folder would share one path; give
// each its own folder.
VuCode vu_code_library(VuTranslator& translator, const std::filesystem::path& folder, std::uint32_t threads) {
    const std::filesystem::path output = folder / code_library_name;
    write_vu_library(translator, output, threads);
    return vu_code_from_table(load_code_table(output));
}

VuMachine::VuMachine() = default;

// address is in bytes and is rounded down to a word. The index wraps at the end of micro memory:
// two words at 0x3FFC go to the last word and to word 0.
void VuMachine::upload(std::uint32_t address, std::span<const std::uint32_t> words) {
    for (std::size_t k = 0; k < words.size(); ++k)
        micro[(address / 4 + k) % micro.size()] = words[k];
}

// The stop word is cleared and the budget refilled on every call, so a value left by the previous
// call cannot end this one early.
void VuMachine::call(VuFunction function, std::uint32_t pc) {
    set_word(package_layout.pc, pc);
    set_word(package_layout.exit_word, 0);
    set_word(package_layout.budget, static_cast<std::uint32_t>(budget));
    // Has to stay alive until the function returns, since the float mode lasts as long as this
    // object.
    RuntimeFloatMode mode;
    // The previous pointer is kept and put back, so a call made inside another one returns the
    // callbacks to the outer machine.
    VuMachine* outer = std::exchange(running, this);
    function(state(), data.data(), &callbacks_);
    running = outer;
}

// As the runtime: the first image that holds the pc and whose words are in micro memory decides, by
// its block starts first and then its entries.
VuFunction VuMachine::find(const VuCode& code, std::uint32_t pc) const {
    for (const VuCodeImage& image : code.images) {
        const std::uint64_t bytes = 4 * std::uint64_t{image.words.size()};
        // The first comparison guards the unsigned subtraction, which would wrap for a pc below
        // the image. An image at 0x100 with 8 words covers 0x100 to 0x11F.
        if (pc < image.address || pc - image.address >= bytes)
            continue;
        // The range is checked before the words are compared, so std::equal does not read past the
        // end of micro memory. Comparing the words lets several images share an address: the one
        // uploaded last is found.
        if (image.address + bytes > vu_memory_bytes ||
            !std::equal(image.words.begin(), image.words.end(), micro.begin() + image.address / 4))
            continue;
        if (std::binary_search(image.starts.begin(), image.starts.end(), pc))
            return image.image_function;
        auto e = std::lower_bound(image.entries.begin(), image.entries.end(), pc,
                                  [](const auto& entry, std::uint32_t a) { return entry.first < a; });
        // The search ends with the first matching image, even when it has no code for the pc;
        // later images are not tried.
        return e != image.entries.end() && e->first == pc ? e->second : nullptr;
    }
    return nullptr;
}

// If there is no code at the start, the result has no_code set and calls at 0. If the call limit
// ends the loop, no_code stays false, and the stop word has no bit other than the budget bit.
VuRunResult VuMachine::run(std::uint32_t address, const VuCode& code) {
    constexpr std::uint32_t budget_bit = package_layout.budget_stop_bit;
    VuRunResult result;
    // The address wraps at the memory size, so 0x4010 starts at 0x10.
    std::uint32_t pc = address & (vu_memory_bytes - 1);
    set_word(package_layout.pc, pc);
    while (result.calls < vu_call_limit) {
        // Read back from the state, where the last call left the place to go on.
        pc = this->pc() & (vu_memory_bytes - 1);
        const VuFunction function = find(code, pc);
        if (!function) {
            result.no_code = true;
            break;
        }
        call(function, pc);
        ++result.calls;
        result.stop = stop();
        // A stop word of 0, or one with the budget bit alone, means the microprogram has not
        // ended, and the loop calls again with a full budget.
        if ((result.stop & ~budget_bit) != 0)
            break;
    }
    result.pc = this->pc();
    // Cleared in the state after result.stop has been saved, so a test must look for the reason in
    // the result.
    set_word(package_layout.exit_word, 0);
    return result;
}

// offset counts bytes from the start of the state, and offset + 4 must stay within its 2048 bytes.
// memcpy lets the byte array be read as a word without alignment or aliasing rules being broken.
std::uint32_t VuMachine::word(std::uint32_t offset) const {
    std::uint32_t value;
    std::memcpy(&value, state_.data() + offset, 4);
    return value;
}

void VuMachine::set_word(std::uint32_t offset, std::uint32_t value) {
    std::memcpy(state_.data() + offset, &value, 4);
}

float VuMachine::vf(unsigned n, unsigned lane) const {
    float value;
    // A register takes 16 bytes and a lane 4, so lane 3 of register 2 is at vf_base + 32 + 12.
    std::memcpy(&value, state_.data() + package_layout.vf_base + 16 * n + 4 * lane, 4);
    return value;
}

void VuMachine::set_vf(unsigned n, std::array<float, 4> lanes) {
    std::memcpy(state_.data() + package_layout.vf_base + 16 * n, lanes.data(), 16);
}

// byte is an offset into data memory that must leave room for four bytes, at most 0x3FFC. Unlike
// upload, the data accessors do not wrap.
std::uint32_t VuMachine::data_word(std::uint32_t byte) const {
    std::uint32_t value;
    std::memcpy(&value, data.data() + byte, 4);
    return value;
}

void VuMachine::set_data_word(std::uint32_t byte, std::uint32_t value) {
    std::memcpy(data.data() + byte, &value, 4);
}

float VuMachine::data_float(std::uint32_t byte) const {
    float value;
    std::memcpy(&value, data.data() + byte, 4);
    return value;
}

void VuMachine::set_data_float(std::uint32_t byte, float value) {
    std::memcpy(data.data() + byte, &value, 4);
}

// Answers with the values the test put in top and itop, and with 0 for any other code. The read is
// recorded in every case, so an unexpected code is visible in calls.
std::int32_t VuMachine::read_vif_reg(GuestContextPtr, std::uint32_t code) noexcept {
    VuMachine& m = *running;
    std::int32_t value = 0;
    if (code == package_layout.xtop_code)
        value = m.top;
    else if (code == package_layout.xitop_code)
        value = m.itop;
    m.calls.push_back({false, code, static_cast<std::uint32_t>(value)});
    return value;
}

// Records the kick and transfers nothing. Reads and kicks go into the same list, so a test can
// check their order.
void VuMachine::xgkick(GuestContextPtr, std::uint32_t code, std::uint32_t value) noexcept {
    running->calls.push_back({true, code, value});
}

} // namespace qor::bench
