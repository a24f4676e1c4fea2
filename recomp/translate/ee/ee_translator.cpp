#include "recomp/translate/ee/ee_translator.h"

#include "common/error.h"
#include "host/process.h"
#include "recomp/backend/in_process_code.h"
#include "recomp/backend/target_machine.h"
#include "recomp/translate/translated_function.h"
#include "recomp/translate/unsupported.h"

#include <fmt/format.h>
#include <llvm/IR/IRBuilder.h>

#include <charconv>
#include <thread>

namespace qor {

namespace {

constexpr std::string_view already_compiled = "the translator was already compiled";

unsigned slots_for(unsigned thread_count) {
    unsigned count = thread_count != 0 ? thread_count : host::usable_processors();
    return count < 2 ? 1 : count;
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

} // namespace

std::unique_ptr<EeTranslator> EeTranslator::create(const ElfImage& program, const CodeMap& code_map,
                                                   const TranslatorConfig& config, std::uint32_t ram_bound,
                                                   unsigned thread_count) {
    return std::unique_ptr<EeTranslator>(
        new EeTranslator(program, code_map, config, ram_bound, slots_for(thread_count)));
}

EeTranslator::EeTranslator(const ElfImage& program, const CodeMap& code_map, const TranslatorConfig& config,
                           std::uint32_t ram_bound, unsigned slot_count)
    : program_(program), code_map_(code_map), config_(config), ram_bound_(ram_bound),
      slot_count_(slot_count) {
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
    if (finished_)
        return std::string(already_compiled);
    auto function = code_map_.function_at(start);
    if (!function || function->start != start)
        return fmt::format("{:08X} is not a function start", start);
    if (translated_.contains(start))
        return std::nullopt;

    ModuleSlot& slot = slots_[translated_.size() % slot_count_];
    TranslateStats stats;
    StopReasons reasons;
    std::vector<std::uint32_t> places;
    FunctionTranslator translator(code_map_, config_, ram_bound_, *slot.module, *function, stats, reasons,
                                  places);
    try {
        translator.translate();
    } catch (const detail::Unsupported& rejected) {
        // A function can be rejected at the very end of its pass: its body goes again, and what is
        // left (its declaration, those of its callees) is what a call of an untranslated function
        // leaves anyway.
        translator.discard();
        return std::string(rejected.what());
    }

    for (std::uint32_t place : places)
        reentry_places_.try_emplace(place, start);
    totals_.translated_instructions += stats.translated_instructions;
    totals_.stops += stats.stops;
    totals_.direct_calls += stats.direct_calls;
    for (const auto& [reason, count] : reasons)
        stop_reasons_[reason] += count;
    translated_.insert(start);
    return std::nullopt;
}

void EeTranslator::finish() {
    if (finished_)
        fail("{}", already_compiled);
    finished_ = true;
    add_dispatcher(*slots_.front().module);
    for (ModuleSlot& slot : slots_)
        add_stubs(*slot.module);
}

// Runs the translated function whose start equals the pc, else returns at once; it never writes the pc.
void EeTranslator::add_dispatcher(llvm::Module& module) {
    llvm::LLVMContext& context = module.getContext();
    llvm::Function* dispatcher = declare_translated_function(module, config_.dispatcher);
    auto* entry = llvm::BasicBlock::Create(context, "entry", dispatcher);
    auto* none = llvm::BasicBlock::Create(context, "none", dispatcher);
    llvm::IRBuilder<> builder(none);
    builder.CreateRetVoid();

    builder.SetInsertPoint(entry);
    llvm::Value* pc_ptr =
        builder.CreateInBoundsGEP(builder.getInt8Ty(), dispatcher->getArg(0), builder.getInt64(config_.pc));
    llvm::Value* pc = builder.CreateAlignedLoad(builder.getInt32Ty(), pc_ptr, llvm::Align(4));
    llvm::SwitchInst* cases = builder.CreateSwitch(pc, none, static_cast<unsigned>(translated_.size()));
    std::vector<llvm::Value*> args;
    for (llvm::Argument& arg : dispatcher->args())
        args.push_back(&arg);
    for (std::uint32_t start : translated_) {
        auto* call = llvm::BasicBlock::Create(context, "", dispatcher);
        cases->addCase(builder.getInt32(start), call);
        builder.SetInsertPoint(call);
        // A jump through a register reaches its target as a tail call through here, so that a cycle
        // of such jumps keeps the native stack flat.
        builder.CreateCall(declare_translated_function(module, fn_name(start)), args)
            ->setTailCallKind(llvm::CallInst::TCK_MustTail);
        builder.CreateRetVoid();
    }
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

std::vector<ObjectFile> EeTranslator::compile_slots(const std::string& cpu) {
    finish();
    std::vector<llvm::Module*> modules;
    for (ModuleSlot& slot : slots_)
        modules.push_back(slot.module.get());
    std::vector<ObjectFile> objects = compile_modules(modules, cpu, slot_count_);
    slots_.clear();
    return objects;
}

std::vector<ObjectFile> EeTranslator::compile_objects(const std::string& cpu) {
    return compile_slots(cpu);
}

void EeTranslator::compile_jit() {
    std::vector<ObjectFile> objects = compile_slots("");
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
