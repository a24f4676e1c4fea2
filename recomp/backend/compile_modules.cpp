#include "recomp/backend/compile_modules.h"

#include "common/error.h"
#include "host/process.h"
#include "recomp/backend/float_clamp.h"
#include "recomp/backend/llvm_errors.h"
#include "recomp/backend/target_machine.h"
#include "recomp/backend/word_phis.h"

#include <llvm/ADT/SetVector.h>
#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/AssumptionCache.h>
#include <llvm/Analysis/InlineCost.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/ProfileSummaryInfo.h>
#include <llvm/IR/DiagnosticHandler.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/PassInstrumentation.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Transforms/IPO/GlobalDCE.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/LICM.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

namespace qor {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::size_t> threads_started{0};
std::atomic<CompileProfile*> installed_profile{nullptr};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The exclusive time of every pass and analysis of one module's IR pipeline: a pass's own time,
// without the passes and analyses it ran.
class PassTimes {
public:
    void attach(llvm::PassInstrumentationCallbacks& callbacks, bool record_functions) {
        callbacks.registerBeforeNonSkippedPassCallback(
            [this, record_functions](llvm::StringRef name, llvm::Any unit) {
                if (record_functions)
                    record(name, unit);
                begin(name);
            });
        callbacks.registerAfterPassCallback(
            [this](llvm::StringRef, llvm::Any, const llvm::PreservedAnalyses&) { end(); });
        callbacks.registerAfterPassInvalidatedCallback(
            [this](llvm::StringRef, const llvm::PreservedAnalyses&) { end(); });
        callbacks.registerBeforeAnalysisCallback(
            [this](llvm::StringRef name, llvm::Any) { begin("analysis " + name.str()); });
        callbacks.registerAfterAnalysisCallback([this](llvm::StringRef, llvm::Any) { end(); });
    }

    void add_to(CompileProfile& profile) const {
        for (const auto& [name, seconds] : seconds_)
            profile.pass_seconds[name] += seconds;
        for (const auto& [function, passes] : function_passes_)
            profile.function_passes[function].insert(passes.begin(), passes.end());
    }

private:
    struct Running {
        std::string name;
        Clock::time_point start;
        double inner = 0;
    };

    void begin(llvm::StringRef name) { running_.push_back({name.str(), Clock::now(), 0}); }

    // The function a function or loop pass runs on; module and call-graph passes name none.
    void record(llvm::StringRef pass, const llvm::Any& unit) {
        const llvm::Function* function = nullptr;
        if (const auto* f = llvm::any_cast<const llvm::Function*>(&unit))
            function = *f;
        else if (const auto* loop = llvm::any_cast<const llvm::Loop*>(&unit))
            function = (*loop)->getHeader()->getParent();
        if (function)
            function_passes_[function->getName().str()].insert(pass.str());
    }

    void end() {
        if (running_.empty())
            return;
        const Running done = running_.back();
        running_.pop_back();
        const double total = seconds_since(done.start);
        seconds_[done.name] += total - done.inner;
        if (!running_.empty())
            running_.back().inner += total;
    }

    std::vector<Running> running_;
    std::map<std::string, double> seconds_;
    std::map<std::string, std::set<std::string>> function_passes_;
};

// The kind of IR named in one of fast instruction selection's "FastISel missed ..." remarks: where
// it failed (call, terminator, instruction) and what it met there, without the operands.
std::string fallback_kind(llvm::StringRef message) {
    auto [head, text] = message.split(": ");
    std::string where = head.starts_with("FastISel missed call")         ? "call"
                        : head.starts_with("FastISel missed terminator") ? "terminator"
                        : head == "FastISel missed"                      ? "instruction"
                                                                         : head.str();
    text = text.trim();
    if (auto [left, right] = text.split(" = "); !right.empty())
        text = right;
    if (text.contains("call ")) {
        llvm::StringRef before_arguments = text.split('(').first;
        std::string kind = where;
        for (llvm::StringRef word : {"musttail", "preserve_allcc", "asm"}) {
            if (before_arguments.contains(word))
                kind += " " + word.str();
        }
        llvm::StringRef callee = before_arguments.rsplit('@').second;
        if (callee.starts_with("fn_"))
            callee = "fn_*";
        if (!callee.empty() && !before_arguments.contains("asm"))
            kind += " @" + callee.str();
        return kind;
    }
    // The opcode and the operands' type (after a predicate for comparisons).
    llvm::SmallVector<llvm::StringRef, 4> words;
    text.split(words, ' ', 3, false);
    std::string kind = where;
    const std::size_t shown = !words.empty() && words[0].ends_with("cmp") ? 3 : 2;
    for (std::size_t i = 0; i < words.size() && i < shown; ++i)
        kind += " " + words[i].rtrim(',').str();
    return kind;
}

// Collects what LLVM reports about one module while it compiles: errors fail the module (LLVM's
// own handling would end the process with another exit code), the rest is written in one piece.
// With a fallback tally it also counts fast instruction selection's fallbacks, which LLVM reports
// as missed-optimisation remarks.
class ModuleDiagnostics : public llvm::DiagnosticHandler {
public:
    ModuleDiagnostics(std::string& errors, std::string& others,
                      std::map<std::string, std::uint64_t>* fallbacks)
        : errors_(errors), others_(others), fallbacks_(fallbacks) {}

    bool isMissedOptRemarkEnabled(llvm::StringRef pass) const override {
        return fallbacks_ && pass == fallback_remarks;
    }

    bool handleDiagnostics(const llvm::DiagnosticInfo& info) override {
        const llvm::DiagnosticSeverity severity = info.getSeverity();
        if (severity == llvm::DS_Remark) {
            const auto* remark = llvm::dyn_cast<llvm::DiagnosticInfoOptimizationBase>(&info);
            if (!fallbacks_ || !remark || remark->getPassName() != fallback_remarks)
                return false; // off unless enabled, as without this handler
            ++(*fallbacks_)[fallback_kind(remark->getMsg())];
            return true;
        }
        std::string text;
        llvm::raw_string_ostream out(text);
        llvm::DiagnosticPrinterRawOStream printer(out);
        info.print(printer);
        if (severity == llvm::DS_Error) {
            if (errors_.empty())
                errors_ = text;
        } else {
            others_ += llvm::LLVMContext::getDiagnosticMessagePrefix(severity);
            others_ += ": " + text + "\n";
        }
        return true;
    }

private:
    static constexpr llvm::StringLiteral fallback_remarks = "sdagisel";
    std::string& errors_;
    std::string& others_;
    std::map<std::string, std::uint64_t>* fallbacks_;
};

// Puts the module's context back as the translator left it, also when compiling fails.
class DiagnosticsScope {
public:
    DiagnosticsScope(llvm::LLVMContext& context, std::string& errors, std::string& others,
                     std::map<std::string, std::uint64_t>* fallbacks)
        : context_(context), previous_(context.getDiagnosticHandler()) {
        context_.setDiagnosticHandler(std::make_unique<ModuleDiagnostics>(errors, others, fallbacks));
    }
    ~DiagnosticsScope() { context_.setDiagnosticHandler(std::move(previous_)); }
    DiagnosticsScope(const DiagnosticsScope&) = delete;
    DiagnosticsScope& operator=(const DiagnosticsScope&) = delete;

private:
    llvm::LLVMContext& context_;
    std::unique_ptr<llvm::DiagnosticHandler> previous_;
};

// Runs its passes only on a function that has a loop. In cold code without loops the loop passes'
// InstCombine found next to nothing: in the microcode's entry functions (one block each, most of the
// microcode's code) it changed not one instruction, for a seventh of their compile time.
class OnlyWithLoops : public llvm::PassInfoMixin<OnlyWithLoops> {
public:
    explicit OnlyWithLoops(llvm::FunctionPassManager passes) : passes_(std::move(passes)) {}
    llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses) {
        if (analyses.getResult<llvm::LoopAnalysis>(function).empty())
            return llvm::PreservedAnalyses::all();
        return passes_.run(function, analyses);
    }

private:
    llvm::FunctionPassManager passes_;
};

// Inlines the calls that the translator marked always-inline, as LLVM's always-inliner does (same
// order, same options), but asks whether a callee can be inlined only of the callees of marked calls:
// the always-inliner asks it of every function, a walk over each one's instructions that took 4 % of
// the IR pipeline's time in a program of thousands of functions with a few hundred marked calls.
class MarkedCallInliner : public llvm::PassInfoMixin<MarkedCallInliner> {
public:
    llvm::PreservedAnalyses run(llvm::Module& module, llvm::ModuleAnalysisManager& analyses) {
        llvm::FunctionAnalysisManager& functions =
            analyses.getResult<llvm::FunctionAnalysisManagerModuleProxy>(module).getManager();
        llvm::ProfileSummaryInfo& summary = analyses.getResult<llvm::ProfileSummaryAnalysis>(module);
        auto assumptions = [&](llvm::Function& f) -> llvm::AssumptionCache& {
            return functions.getResult<llvm::AssumptionAnalysis>(f);
        };
        bool changed = false;
        llvm::SmallSetVector<llvm::CallBase*, 16> calls;
        for (llvm::Function& callee : module) {
            if (callee.isDeclaration())
                continue;
            calls.clear();
            for (llvm::User* user : callee.users()) {
                auto* call = llvm::dyn_cast<llvm::CallBase>(user);
                if (call && call->getCalledFunction() == &callee &&
                    call->hasFnAttr(llvm::Attribute::AlwaysInline) &&
                    !call->getAttributes().hasFnAttr(llvm::Attribute::NoInline))
                    calls.insert(call);
            }
            if (calls.empty() || !llvm::isInlineViable(callee).isSuccess())
                continue;
            for (llvm::CallBase* call : calls) {
                llvm::InlineFunctionInfo info(assumptions, &summary);
                if (llvm::InlineFunction(*call, info, true, &functions.getResult<llvm::AAManager>(callee),
                                         false)
                        .isSuccess())
                    changed = true;
            }
            callee.removeDeadConstantUsers();
        }
        return changed ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
    }
};

void optimize_with(llvm::Module& module, llvm::TargetMachine& machine, CompileEffort effort,
                   llvm::PassInstrumentationCallbacks* callbacks) {
    // Declared in this order so that each manager outlives the proxies that point into it.
    llvm::LoopAnalysisManager loops;
    llvm::FunctionAnalysisManager functions;
    llvm::CGSCCAnalysisManager call_graph;
    llvm::ModuleAnalysisManager modules;
    llvm::PassBuilder builder(&machine, llvm::PipelineTuningOptions(), std::nullopt, callbacks);
    builder.registerModuleAnalyses(modules);
    builder.registerCGSCCAnalyses(call_graph);
    builder.registerFunctionAnalyses(functions);
    builder.registerLoopAnalyses(loops);
    builder.crossRegisterProxies(loops, functions, call_graph, modules);
    if (effort == CompileEffort::full) {
        builder.registerPeepholeEPCallback([](llvm::FunctionPassManager& passes, llvm::OptimizationLevel) {
            passes.addPass(WordPhiPass());
            passes.addPass(FloatClampPass());
        });
        builder.registerOptimizerLastEPCallback(
            [](llvm::ModulePassManager& passes, llvm::OptimizationLevel, llvm::ThinOrFullLTOPhase) {
                passes.addPass(llvm::createModuleToFunctionPassAdaptor(ZeroExtendedPhiPass()));
            });
        builder.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2).run(module, modules);
        return;
    }
    // Guest registers become SSA values (SROA), loads and repeated address arithmetic are shared
    // (early CSE), the translator's widening and narrowing folds away (InstCombine), the many small
    // blocks of guest control flow merge (SimplifyCFG), and stubs and helpers that nothing calls go.
    // Once the blocks have merged, LICM takes loop-invariant address and constant arithmetic out of
    // the loops that remain reducible, and a second InstCombine folds what it leaves at the loop
    // entries. O2 as a whole makes the integer bench slower than this, at four times the IR time.
    // The float clamps are settled, and the phis of sign-extended words narrowed, once the guest
    // registers are SSA values; the addresses that inner loops carry widen last.
    llvm::FunctionPassManager light;
    light.addPass(llvm::SROAPass(llvm::SROAOptions::ModifyCFG));
    light.addPass(llvm::EarlyCSEPass(true));
    light.addPass(WordPhiPass());
    light.addPass(FloatClampPass());
    light.addPass(llvm::InstCombinePass());
    light.addPass(llvm::SimplifyCFGPass());
    auto add_loop_passes = [](llvm::FunctionPassManager& passes) {
        passes.addPass(llvm::createFunctionToLoopPassAdaptor(llvm::LICMPass(llvm::LICMOptions()), true));
        passes.addPass(llvm::InstCombinePass());
    };
    if (effort == CompileEffort::cold) {
        llvm::FunctionPassManager loop_passes;
        add_loop_passes(loop_passes);
        light.addPass(OnlyWithLoops(std::move(loop_passes)));
    } else {
        add_loop_passes(light);
    }
    light.addPass(ZeroExtendedPhiPass());
    llvm::ModulePassManager pipeline;
    // The translator marks the calls of small callees that call nothing (guest leaf functions).
    pipeline.addPass(MarkedCallInliner());
    pipeline.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(light)));
    pipeline.addPass(llvm::GlobalDCEPass());
    pipeline.run(module, modules);
}

ObjectFile compile_module(llvm::Module& module, const std::string& cpu, CompileEffort effort) {
    std::unique_ptr<llvm::TargetMachine> machine = make_target_machine(cpu, effort);
    module.setDataLayout(machine->createDataLayout());
    module.setTargetTriple(machine->getTargetTriple());

    CompileProfile* profile = installed_profile.load();
    std::string errors;
    std::string diagnostics;
    std::map<std::string, std::uint64_t> fallbacks;
    DiagnosticsScope scope(module.getContext(), errors, diagnostics, profile ? &fallbacks : nullptr);
    const std::uint64_t instructions = profile ? module.getInstructionCount() : 0; // a walk of the module
    {
        llvm::raw_string_ostream out(diagnostics);
        const bool broken = llvm::verifyModule(module, &out);
        write_diagnostics(diagnostics);
        diagnostics.clear();
        if (broken)
            fail("a translated module does not verify");
    }
    PassTimes times;
    llvm::PassInstrumentationCallbacks callbacks;
    if (profile)
        times.attach(callbacks, profile->record_functions);
    const Clock::time_point start = Clock::now();
    optimize_with(module, *machine, effort, profile ? &callbacks : nullptr);
    const double optimize_seconds = seconds_since(start);

    const Clock::time_point codegen_start = Clock::now();
    ObjectFile bytes;
    llvm::raw_svector_ostream out(bytes);
    llvm::legacy::PassManager passes;
    if (machine->addPassesToEmitFile(passes, out, nullptr, llvm::CodeGenFileType::ObjectFile, true))
        fail("LLVM: the target cannot emit object code");
    passes.run(module);
    if (profile) {
        const double codegen_seconds = seconds_since(codegen_start);
        std::lock_guard lock(profile->mutex);
        profile->optimize_seconds += optimize_seconds;
        profile->codegen_seconds += codegen_seconds;
        profile->modules.push_back(
            {module.getName().str(), effort, instructions, optimize_seconds, codegen_seconds});
        for (const auto& [kind, count] : fallbacks)
            profile->fallbacks[kind] += count;
        times.add_to(*profile);
    }
    write_diagnostics(diagnostics);
    if (!errors.empty())
        fail("LLVM: {}", errors);
    return bytes;
}

} // namespace

CompileJob::CompileJob(std::vector<llvm::Module*> modules_in, std::string cpu_in, CompileEffort effort)
    : CompileJob(modules_in, std::move(cpu_in), std::vector<CompileEffort>(modules_in.size(), effort)) {}

CompileJob::CompileJob(std::vector<llvm::Module*> modules_in, std::string cpu_in,
                       std::vector<CompileEffort> efforts_in, std::vector<std::uint64_t> sizes)
    : modules(std::move(modules_in)), cpu(std::move(cpu_in)), efforts(std::move(efforts_in)),
      order(sizes.empty() ? biggest_first(modules) : biggest_first(sizes)), objects(modules.size()),
      errors(modules.size()) {
    if (efforts.size() != modules.size())
        fail("{} compile efforts given for {} modules", efforts.size(), modules.size());
    if (!sizes.empty() && sizes.size() != modules.size())
        fail("{} module sizes given for {} modules", sizes.size(), modules.size());
}

void profile_compilation(CompileProfile* profile) {
    installed_profile = profile;
}

unsigned available_processors() {
    return host::usable_processors();
}

unsigned compile_thread_count(unsigned requested, unsigned processors) {
    if (requested != 0)
        return requested;
    return processors < 2 ? 1 : processors;
}

unsigned compile_thread_count(unsigned requested) {
    return compile_thread_count(requested, available_processors());
}

void optimize_module(llvm::Module& module, llvm::TargetMachine& machine, CompileEffort effort) {
    optimize_with(module, machine, effort, nullptr);
}

std::vector<std::size_t> biggest_first(const std::vector<llvm::Module*>& modules) {
    std::vector<std::uint64_t> sizes;
    for (const llvm::Module* module : modules)
        sizes.push_back(module->getInstructionCount());
    return biggest_first(sizes);
}

std::vector<std::size_t> biggest_first(const std::vector<std::uint64_t>& sizes) {
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

void compile_worker(CompileJob& job) {
    for (;;) {
        const std::uint64_t taken = job.next.fetch_add(1);
        if (taken >= job.modules.size())
            return;
        const std::size_t index = job.order[taken];
        try {
            job.objects[index] = compile_module(*job.modules[index], job.cpu, job.efforts[index]);
        } catch (const std::bad_alloc&) {
            job.errors[index] = "out of memory";
        } catch (const std::exception& e) {
            job.errors[index] = *e.what() ? e.what() : "compiling a translated module failed";
        }
        if (job.tried)
            job.tried(index);
    }
}

std::vector<ObjectFile> compile_modules(const std::vector<llvm::Module*>& modules, const std::string& cpu,
                                        unsigned threads, CompileEffort effort) {
    return compile_modules(modules, cpu, threads, std::vector<CompileEffort>(modules.size(), effort));
}

std::vector<ObjectFile> compile_modules(const std::vector<llvm::Module*>& modules, const std::string& cpu,
                                        unsigned threads, const std::vector<CompileEffort>& efforts,
                                        std::function<void(std::size_t)> tried,
                                        std::vector<std::uint64_t> sizes) {
    CompileJob job(modules, cpu, efforts, std::move(sizes));
    job.tried = std::move(tried);
    const std::size_t workers = std::min<std::size_t>(modules.size(), compile_thread_count(threads));
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < workers; ++i) {
        try {
            pool.emplace_back(compile_worker, std::ref(job));
        } catch (const std::system_error& e) {
            // With threads already running the work still gets done, only by fewer of them.
            if (pool.empty())
                fail("cannot start a compile thread: {}", e.what());
            break;
        }
    }
    threads_started = pool.size();
    compile_worker(job);
    for (std::thread& thread : pool)
        thread.join();
    for (const std::string& error : job.errors) {
        if (!error.empty())
            throw Error(error);
    }
    return std::move(job.objects);
}

namespace testing {
std::size_t compile_threads_started() {
    return threads_started;
}
} // namespace testing

} // namespace qor
