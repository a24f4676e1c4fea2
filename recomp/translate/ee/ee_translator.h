// The EE translator: turns discovered functions into LLVM IR spread over several modules per compile
// thread, dealt by size, adds the dispatcher and the stubs, and compiles the modules to objects or
// into the JIT. Translation itself runs on the compile threads too, one module at a time per thread.
#pragma once

#include "common/elf_image.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/discovery/code_map.h"
#include "recomp/translate/ee/function_translator.h"
#include "recomp/translate/translator_config.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace qor {

class InProcessCode;

class EeTranslator {
public:
    // A thread count of 0 means the available processors; module_count gives the modules. The hot
    // functions (known to run most) go into modules of their own that always get the full compile
    // effort; starts that are no function are ignored.
    static std::unique_ptr<EeTranslator> create(const ElfImage& program, const CodeMap& code_map,
                                                const TranslatorConfig& config, std::uint32_t ram_bound,
                                                unsigned thread_count,
                                                const std::set<std::uint32_t>& hot = {});
    ~EeTranslator();
    EeTranslator(const EeTranslator&) = delete;
    EeTranslator& operator=(const EeTranslator&) = delete;

    // Empty when the function is translated (now or earlier), else the reason it is not.
    std::optional<std::string> translate(std::uint32_t start);
    // The same for many starts, translated on the threads; the results, the counters and the maps
    // are those of translating the starts one by one in this order.
    std::vector<std::optional<std::string>> translate_all(std::span<const std::uint32_t> starts);
    // Adds the dispatcher and the stubs; the compile operations call it.
    void finish();
    // One object per module, for the CPU; the effort is that of all but the hot functions' modules
    // (and the dispatcher's, never cold).
    std::vector<ObjectFile> compile_objects(const std::string& cpu,
                                            CompileEffort effort = CompileEffort::light);
    // Compiles for the host processor and loads the code into this process.
    void compile_jit(CompileEffort effort = CompileEffort::light);

    std::size_t translated_count() const { return translated_.size(); }
    const TranslateStats& stats() const { return totals_; }
    const StopReasons& stop_reasons() const { return stop_reasons_; }
    std::size_t reentry_count() const { return reentry_places_.size(); }
    // Re-entry address to the start of the function that serves it.
    const std::map<std::uint32_t, std::uint32_t>& reentry_places() const { return reentry_places_; }
    const std::set<std::uint32_t>& translated_functions() const { return translated_; }
    std::size_t slot_count() const { return slot_count_; }
    // After finish(): the IR instructions of each module, the dispatcher's last; the compile takes
    // the biggest first.
    const std::vector<std::uint64_t>& module_sizes() const { return module_sizes_; }
    std::size_t hot_slot_count() const;
    // The modules for a program of that many bytes of functions: one with one thread, else
    // modules_per_thread for every thread, but none smaller than module_floor bytes of guest code (a
    // module has a fixed cost) and at least one. With several modules the dispatcher gets one more.
    static constexpr unsigned modules_per_thread = 2;
    static constexpr std::uint64_t module_floor = 4096;
    static unsigned module_count(unsigned threads, std::uint64_t code_bytes);
    unsigned thread_count() const { return thread_count_; }

    // After compile_jit: the host addresses of the translated starts, and of any other symbol.
    const std::map<std::uint32_t, std::uint64_t>& jit_addresses() const { return jit_addresses_; }
    std::uint64_t jit_symbol(const std::string& symbol);

private:
    // Each slot has its own context, so that the modules compile on different threads. The module
    // is declared last so that it is destroyed before its context.
    struct ModuleSlot {
        std::unique_ptr<llvm::LLVMContext> context;
        std::unique_ptr<llvm::Module> module;
    };

    // What translating one function gave, before it is merged into the translator's totals.
    struct FunctionResult {
        std::optional<std::string> rejected;
        TranslateStats stats;
        StopReasons reasons;
        std::vector<std::uint32_t> places;
    };

    EeTranslator(const ElfImage& program, const CodeMap& code_map, const TranslatorConfig& config,
                 std::uint32_t ram_bound, unsigned thread_count, std::set<std::uint32_t> hot,
                 unsigned light_slots, unsigned hot_slots);
    FunctionResult translate_into(ModuleSlot& slot, const FunctionInfo& function) const;
    void merge(std::uint32_t start, const FunctionResult& result);
    std::size_t smallest_slot(CompileEffort effort) const;
    void add_dispatcher(llvm::Module& module);
    void add_stubs(llvm::Module& module);
    std::vector<ObjectFile> compile_slots(const std::string& cpu, CompileEffort effort);

    const ElfImage& program_;
    const CodeMap& code_map_;
    TranslatorConfig config_;
    CallSummaries calls_;
    std::uint32_t ram_bound_;
    unsigned thread_count_;
    unsigned slot_count_;
    std::vector<ModuleSlot> slots_;
    std::vector<std::uint64_t> slot_sizes_; // guest bytes of the functions dealt to each slot
    std::vector<std::uint64_t> module_sizes_;
    std::set<std::uint32_t> hot_;
    std::vector<CompileEffort> slot_efforts_; // full for the slots of the hot functions
    bool finished_ = false;
    std::unique_ptr<InProcessCode> jit_;
    std::set<std::uint32_t> translated_;
    std::map<std::uint32_t, std::uint64_t> jit_addresses_;
    std::map<std::uint32_t, std::uint32_t> reentry_places_;
    TranslateStats totals_;
    StopReasons stop_reasons_;
};

} // namespace qor
