#include "recomp/translate/ee/ee_translator.h"

#include "common/error.h"
#include "recomp/backend/in_process_code.h"
#include "recomp/backend/target_machine.h"
#include "recomp/translate/translated_function.h"
#include "recomp/translate/unsupported.h"

#include <fmt/format.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <functional>
#include <thread>

namespace qor {

namespace {

constexpr std::string_view already_compiled = "the translator was already compiled";

// The guest bytes of the functions, and of those among them that are hot.
std::pair<std::uint64_t, std::uint64_t> function_bytes(const CodeMap& code_map,
                                                       const std::set<std::uint32_t>& hot) {
    std::uint64_t bytes = 0, hot_bytes = 0;
    for (const FunctionInfo& function : code_map.functions) {
        bytes += function.end - function.start;
        if (hot.contains(function.start))
            hot_bytes += function.end - function.start;
    }
    return {bytes, hot_bytes};
}

// The guest start of a "fn_XXXXXXXX" name, or nothing for any other name.
std::optional<std::uint32_t> start_of(llvm::StringRef name) {
    if (name.size() < 3 || !name.starts_with("fn_"))
        return std::nullopt;
    llvm::StringRef digits = name.drop_front(3);
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.begin(), digits.end(), value, 16);
    if (digits.empty() || error != std::errc() || end != digits.end())
        return std::nullopt;
    return value;
}

// The dispatcher's hash table of translated starts: slot (start * multiplier) >> (32 - bits), or the
// next free one after it (round the end). At least twice as many slots as starts, so every probe
// ends at an empty slot; empty slots hold a key that is no start.
struct DispatchTable {
    static constexpr std::uint32_t multiplier = 0x9E3779B1; // 2^32 over the golden ratio
    unsigned bits = 1;
    std::uint32_t empty = 1;
    std::vector<std::uint32_t> keys;
};

DispatchTable dispatch_table(const std::set<std::uint32_t>& starts) {
    DispatchTable table;
    while ((std::uint64_t{1} << table.bits) < 2 * std::uint64_t{starts.size()})
        ++table.bits;
    while (starts.contains(table.empty))
        table.empty += 2; // starts are word-aligned, so this ends at once in practice
    table.keys.assign(std::size_t{1} << table.bits, table.empty);
    const std::size_t mask = table.keys.size() - 1;
    for (std::uint32_t start : starts) {
        std::size_t slot = (start * DispatchTable::multiplier) >> (32 - table.bits);
        while (table.keys[slot] != table.empty)
            slot = (slot + 1) & mask;
        table.keys[slot] = start;
    }
    return table;
}

// Runs work on up to threads - 1 new threads and on this one after its own first part; when no more
// threads start, fewer do the same work, which the callers share out by their own counters. The new
// threads' work must not throw.
void on_threads(std::size_t threads, const std::function<void()>& work,
                const std::function<void()>& first = {}) {
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    std::exception_ptr failure;
    try {
        if (first)
            first();
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::thread& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

std::unique_ptr<EeTranslator> EeTranslator::create(const ElfImage& program, const CodeMap& code_map,
                                                   const TranslatorConfig& config, std::uint32_t ram_bound,
                                                   unsigned thread_count,
                                                   const std::set<std::uint32_t>& hot) {
    const unsigned threads = compile_thread_count(thread_count);
    const auto [bytes, hot_bytes] = function_bytes(code_map, hot);
    std::set<std::uint32_t> hot_starts;
    for (std::uint32_t start : hot) {
        const FunctionInfo* function = code_map.function_at(start);
        if (function && function->start == start)
            hot_starts.insert(start);
    }
    const unsigned hot_slots = hot_starts.empty() ? 0 : module_count(threads, hot_bytes);
    return std::unique_ptr<EeTranslator>(
        new EeTranslator(program, code_map, config, ram_bound, threads, std::move(hot_starts),
                         module_count(threads, bytes - hot_bytes), hot_slots));
}

unsigned EeTranslator::module_count(unsigned threads, std::uint64_t code_bytes) {
    if (threads < 2)
        return 1;
    const std::uint64_t wanted = std::uint64_t{threads} * modules_per_thread;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(code_bytes / module_floor, 1, wanted));
}

EeTranslator::EeTranslator(const ElfImage& program, const CodeMap& code_map, const TranslatorConfig& config,
                           std::uint32_t ram_bound, unsigned thread_count, std::set<std::uint32_t> hot,
                           unsigned light_slots, unsigned hot_slots)
    : program_(program), code_map_(code_map), config_(config), calls_(code_map, config),
      ram_bound_(ram_bound), thread_count_(thread_count), slot_count_(light_slots + hot_slots),
      slot_sizes_(slot_count_, 0), hot_(std::move(hot)), slot_efforts_(light_slots, CompileEffort::light) {
    slot_efforts_.resize(slot_count_, CompileEffort::full);
    // The host machine serves only for the modules' data layout and triple.
    std::unique_ptr<llvm::TargetMachine> host = make_target_machine("");
    for (unsigned i = 0; i < slot_count_; ++i) {
        ModuleSlot slot;
        slot.context = std::make_unique<llvm::LLVMContext>();
        slot.module = std::make_unique<llvm::Module>(fmt::format("qor_{}", i), *slot.context);
        slot.module->setDataLayout(host->createDataLayout());
        slot.module->setTargetTriple(host->getTargetTriple());
        slots_.push_back(std::move(slot));
    }
}

EeTranslator::~EeTranslator() = default;

std::optional<std::string> EeTranslator::translate(std::uint32_t start) {
    return translate_all(std::span<const std::uint32_t>(&start, 1)).front();
}

// The slot of that effort with the fewest guest bytes so far (the first of equals), so that the
// modules come out about the same size whatever the sizes of the functions.
std::size_t EeTranslator::smallest_slot(CompileEffort effort) const {
    std::size_t best = slot_count_;
    for (std::size_t i = 0; i < slot_count_; ++i) {
        if (slot_efforts_[i] == effort && (best == slot_count_ || slot_sizes_[i] < slot_sizes_[best]))
            best = i;
    }
    return best;
}

std::size_t EeTranslator::hot_slot_count() const {
    return static_cast<std::size_t>(
        std::count(slot_efforts_.begin(), slot_efforts_.end(), CompileEffort::full));
}

EeTranslator::FunctionResult EeTranslator::translate_into(ModuleSlot& slot,
                                                          const FunctionInfo& function) const {
    FunctionResult result;
    FunctionTranslator translator(code_map_, config_, ram_bound_, *slot.module, function, result.stats,
                                  result.reasons, result.places, ee_op_table(),
                                  config_.call_summaries ? &calls_ : nullptr);
    try {
        translator.translate();
    } catch (const detail::Unsupported& rejected) {
        // A function can be rejected at the very end of its pass: its body goes again, and what is
        // left (its declaration, those of its callees) is what a call of an untranslated function
        // leaves anyway.
        translator.discard();
        result = FunctionResult{};
        result.rejected = std::string(rejected.what());
    }
    return result;
}

void EeTranslator::merge(std::uint32_t start, const FunctionResult& result) {
    for (std::uint32_t place : result.places)
        reentry_places_.try_emplace(place, start);
    totals_.translated_instructions += result.stats.translated_instructions;
    totals_.stops += result.stats.stops;
    totals_.direct_calls += result.stats.direct_calls;
    for (const auto& [reason, count] : result.reasons)
        stop_reasons_[reason] += count;
    translated_.insert(start);
}

std::vector<std::optional<std::string>> EeTranslator::translate_all(std::span<const std::uint32_t> starts) {
    std::vector<std::optional<std::string>> reasons(starts.size());
    // The functions to translate, each dealt to a slot in the order given.
    struct Work {
        std::size_t index; // in starts
        const FunctionInfo* function;
        FunctionResult result;
        std::exception_ptr failure;
    };
    std::vector<Work> work;
    std::vector<std::vector<std::size_t>> by_slot(slot_count_);
    std::set<std::uint32_t> taken;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint32_t start = starts[i];
        if (finished_) {
            reasons[i] = std::string(already_compiled);
            continue;
        }
        const FunctionInfo* function = code_map_.function_at(start);
        if (!function || function->start != start) {
            reasons[i] = fmt::format("{:08X} is not a function start", start);
            continue;
        }
        if (translated_.contains(start) || !taken.insert(start).second)
            continue;
        const std::size_t slot =
            smallest_slot(hot_.contains(start) ? CompileEffort::full : CompileEffort::light);
        slot_sizes_[slot] += function->end - function->start;
        by_slot[slot].push_back(work.size());
        work.push_back({i, function, {}, nullptr});
    }

    // Each thread takes whole slots, so that no two threads ever touch one LLVM context.
    std::atomic<std::size_t> next_slot{0};
    auto worker = [&] {
        for (std::size_t slot = next_slot++; slot < slot_count_; slot = next_slot++) {
            for (std::size_t w : by_slot[slot]) {
                try {
                    work[w].result = translate_into(slots_[slot], *work[w].function);
                } catch (...) {
                    work[w].failure = std::current_exception();
                    break;
                }
            }
        }
    };
    const std::size_t busy_slots = static_cast<std::size_t>(
        std::count_if(by_slot.begin(), by_slot.end(), [](const auto& list) { return !list.empty(); }));
    on_threads(std::min<std::size_t>(thread_count_, busy_slots), worker);

    for (Work& w : work) {
        if (w.failure)
            std::rethrow_exception(w.failure);
        if (w.result.rejected)
            reasons[w.index] = std::move(w.result.rejected);
        else
            merge(w.function->start, w.result);
    }
    return reasons;
}

void EeTranslator::finish() {
    if (finished_)
        fail("{}", already_compiled);
    finished_ = true;
    if (slots_.size() == 1) {
        add_stubs(*slots_.front().module);
        add_dispatcher(*slots_.front().module);
        module_sizes_ = {slots_.front().module->getInstructionCount()};
        return;
    }
    // The dispatcher calls every translated function: alone, its module compiles beside the others
    // instead of making one of them the last to finish.
    const std::size_t dealt = slots_.size();
    ModuleSlot& alone = slots_.emplace_back();
    alone.context = std::make_unique<llvm::LLVMContext>();
    alone.module = std::make_unique<llvm::Module>("qor_dispatcher", *alone.context);
    alone.module->setDataLayout(slots_.front().module->getDataLayout());
    alone.module->setTargetTriple(slots_.front().module->getTargetTriple());
    // The stubs and the count of each module's instructions walk the whole program: the threads take
    // whole slots, as in the translation, while this one emits the dispatcher first.
    module_sizes_.assign(slots_.size(), 0);
    std::vector<std::exception_ptr> failures(dealt);
    std::atomic<std::size_t> next_slot{0};
    auto worker = [&] {
        for (std::size_t slot = next_slot++; slot < dealt; slot = next_slot++) {
            try {
                add_stubs(*slots_[slot].module);
                module_sizes_[slot] = slots_[slot].module->getInstructionCount();
            } catch (...) {
                failures[slot] = std::current_exception();
            }
        }
    };
    on_threads(std::min<std::size_t>(thread_count_, dealt), worker, [&] {
        add_dispatcher(*alone.module);
        module_sizes_.back() = alone.module->getInstructionCount();
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

// Runs the translated function whose start equals the pc, else returns at once; it never writes the pc.
// The starts are an open-addressing hash table (linear probing, at most half full, so a probe always
// meets an empty slot) beside a table of the functions' offsets: a few instructions and one indirect tail
// call on every jump through a register, where a switch of one tail call per start gave the code generator
// thousands of blocks.
void EeTranslator::add_dispatcher(llvm::Module& module) {
    llvm::LLVMContext& context = module.getContext();
    const DispatchTable table = dispatch_table(translated_);
    llvm::IRBuilder<> builder(context);
    const auto slots = static_cast<std::uint64_t>(table.keys.size());

    auto constant_table = [&](const char* name, std::uint64_t size) {
        auto* global = new llvm::GlobalVariable(module, llvm::ArrayType::get(builder.getInt32Ty(), size),
                                                true, llvm::GlobalValue::InternalLinkage, nullptr, name);
        global->setUnnamedAddr(llvm::GlobalValue::UnnamedAddr::Global);
        return global;
    };
    llvm::GlobalVariable* key_table = constant_table("qor_dispatch_keys", slots);
    // The functions as offsets from the table itself: resolved when the library is linked, with no
    // relocation left for the loader and half the size of pointers.
    llvm::GlobalVariable* target_table = constant_table("qor_dispatch_targets", slots);
    std::vector<llvm::Constant*> keys, targets;
    llvm::Constant* table_address = llvm::ConstantExpr::getPtrToInt(target_table, builder.getInt64Ty());
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        keys.push_back(builder.getInt32(table.keys[i]));
        if (table.keys[i] == table.empty) {
            targets.push_back(builder.getInt32(0));
            continue;
        }
        llvm::Constant* function = llvm::ConstantExpr::getPtrToInt(
            declare_translated_function(module, fn_name(table.keys[i])), builder.getInt64Ty());
        targets.push_back(llvm::ConstantExpr::getTrunc(llvm::ConstantExpr::getSub(function, table_address),
                                                       builder.getInt32Ty()));
    }
    key_table->setInitializer(
        llvm::ConstantArray::get(llvm::cast<llvm::ArrayType>(key_table->getValueType()), keys));
    target_table->setInitializer(
        llvm::ConstantArray::get(llvm::cast<llvm::ArrayType>(target_table->getValueType()), targets));

    llvm::Function* dispatcher = declare_translated_function(module, config_.dispatcher);
    auto* entry = llvm::BasicBlock::Create(context, "entry", dispatcher);
    auto* probe = llvm::BasicBlock::Create(context, "probe", dispatcher);
    auto* found = llvm::BasicBlock::Create(context, "found", dispatcher);
    auto* call = llvm::BasicBlock::Create(context, "call", dispatcher);
    auto* none = llvm::BasicBlock::Create(context, "none", dispatcher);

    builder.SetInsertPoint(entry);
    llvm::Value* pc_ptr =
        builder.CreateInBoundsGEP(builder.getInt8Ty(), dispatcher->getArg(0), builder.getInt64(config_.pc));
    llvm::Value* pc = builder.CreateAlignedLoad(builder.getInt32Ty(), pc_ptr, llvm::Align(4));
    llvm::Value* home = builder.CreateLShr(builder.CreateMul(pc, builder.getInt32(DispatchTable::multiplier)),
                                           builder.getInt32(32 - table.bits));
    builder.CreateBr(probe);

    builder.SetInsertPoint(probe);
    llvm::PHINode* slot = builder.CreatePHI(builder.getInt32Ty(), 2);
    slot->addIncoming(home, entry);
    llvm::Value* index = builder.CreateZExt(slot, builder.getInt64Ty());
    llvm::Value* key = builder.CreateAlignedLoad(
        builder.getInt32Ty(), builder.CreateInBoundsGEP(builder.getInt32Ty(), key_table, index),
        llvm::Align(4));
    llvm::Value* next = builder.CreateAnd(builder.CreateAdd(slot, builder.getInt32(1)),
                                          builder.getInt32(static_cast<std::uint32_t>(slots - 1)));
    slot->addIncoming(next, probe);
    llvm::Value* empty = builder.CreateICmpEQ(key, builder.getInt32(table.empty));
    builder.CreateCondBr(builder.CreateOr(builder.CreateICmpEQ(key, pc), empty), found, probe);

    // A pc equal to the empty key stops at an empty slot too, and returns.
    builder.SetInsertPoint(found);
    builder.CreateCondBr(empty, none, call);

    builder.SetInsertPoint(call);
    llvm::Value* target = builder.CreateIntrinsic(llvm::Intrinsic::load_relative, {builder.getInt64Ty()},
                                                  {target_table, builder.CreateShl(index, 2)});
    std::vector<llvm::Value*> args;
    for (llvm::Argument& arg : dispatcher->args())
        args.push_back(&arg);
    // A jump through a register reaches its target as a tail call through here, so that a cycle
    // of such jumps keeps the native stack flat.
    llvm::CallInst* jump = builder.CreateCall(dispatcher->getFunctionType(), target, args);
    jump->setTailCallKind(llvm::CallInst::TCK_MustTail);
    builder.CreateRetVoid();

    builder.SetInsertPoint(none);
    builder.CreateRetVoid();
}

// A call of a function that was never translated (a hooked function, for one) returns at once,
// with the pc that the caller stored before the call.
void EeTranslator::add_stubs(llvm::Module& module) {
    for (llvm::Function& function : module) {
        if (!function.isDeclaration())
            continue;
        std::optional<std::uint32_t> start = start_of(function.getName());
        if (!start || translated_.contains(*start))
            continue;
        auto* body = llvm::BasicBlock::Create(module.getContext(), "untranslated", &function);
        llvm::IRBuilder<>(body).CreateRetVoid();
        function.setLinkage(llvm::GlobalValue::InternalLinkage);
        function.setVisibility(llvm::GlobalValue::DefaultVisibility);
    }
}

std::vector<ObjectFile> EeTranslator::compile_slots(const std::string& cpu, CompileEffort effort) {
    finish();
    std::vector<llvm::Module*> modules;
    std::vector<CompileEffort> efforts;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        modules.push_back(slots_[i].module.get());
        // The dispatcher's module, past the dealt slots, is not hot; every jump through a register
        // runs it, so it is never cold.
        const bool dispatcher = i >= slot_efforts_.size();
        const bool hot = !dispatcher && slot_efforts_[i] == CompileEffort::full;
        efforts.push_back(hot                                           ? CompileEffort::full
                          : dispatcher && effort == CompileEffort::cold ? CompileEffort::light
                                                                        : effort);
    }
    // Each module goes as soon as its object is made, on the thread that made it.
    std::vector<ObjectFile> objects = compile_modules(
        modules, cpu, thread_count_, efforts,
        [this](std::size_t i) {
            slots_[i].module.reset();
            slots_[i].context.reset();
        },
        module_sizes_);
    slots_.clear();
    return objects;
}

std::vector<ObjectFile> EeTranslator::compile_objects(const std::string& cpu, CompileEffort effort) {
    return compile_slots(cpu, effort);
}

void EeTranslator::compile_jit(CompileEffort effort) {
    std::vector<ObjectFile> objects = compile_slots("", effort);
    jit_ = std::make_unique<InProcessCode>();
    jit_->add_objects(objects);
    for (std::uint32_t start : translated_)
        jit_addresses_[start] = jit_->lookup(fn_name(start));
}

std::uint64_t EeTranslator::jit_symbol(const std::string& symbol) {
    if (!jit_)
        fail("the translated code is not in the JIT");
    return jit_->lookup(symbol);
}

} // namespace qor
