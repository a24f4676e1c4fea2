#include "recomp/backend/compile_modules.h"

#include "common/error.h"
#include "host/process.h"
#include "recomp/backend/llvm_errors.h"
#include "recomp/backend/target_machine.h"

#include <llvm/IR/DiagnosticHandler.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

namespace qor {

namespace {

std::atomic<std::size_t> threads_started{0};

// Collects what LLVM reports about one module while it compiles: errors fail the module (LLVM's
// own handling would end the process with another exit code), the rest is written in one piece.
class ModuleDiagnostics : public llvm::DiagnosticHandler {
public:
    ModuleDiagnostics(std::string& errors, std::string& others) : errors_(errors), others_(others) {}

    bool handleDiagnostics(const llvm::DiagnosticInfo& info) override {
        const llvm::DiagnosticSeverity severity = info.getSeverity();
        if (severity == llvm::DS_Remark)
            return false; // off unless enabled, as without this handler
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
    std::string& errors_;
    std::string& others_;
};

// Puts the module's context back as the translator left it, also when compiling fails.
class DiagnosticsScope {
public:
    DiagnosticsScope(llvm::LLVMContext& context, std::string& errors, std::string& others)
        : context_(context), previous_(context.getDiagnosticHandler()) {
        context_.setDiagnosticHandler(std::make_unique<ModuleDiagnostics>(errors, others));
    }
    ~DiagnosticsScope() { context_.setDiagnosticHandler(std::move(previous_)); }
    DiagnosticsScope(const DiagnosticsScope&) = delete;
    DiagnosticsScope& operator=(const DiagnosticsScope&) = delete;

private:
    llvm::LLVMContext& context_;
    std::unique_ptr<llvm::DiagnosticHandler> previous_;
};

ObjectFile compile_module(llvm::Module& module, const std::string& cpu) {
    std::unique_ptr<llvm::TargetMachine> machine = make_target_machine(cpu);
    module.setDataLayout(machine->createDataLayout());
    module.setTargetTriple(machine->getTargetTriple());

    std::string errors;
    std::string diagnostics;
    DiagnosticsScope scope(module.getContext(), errors, diagnostics);
    {
        llvm::raw_string_ostream out(diagnostics);
        const bool broken = llvm::verifyModule(module, &out);
        write_diagnostics(diagnostics);
        diagnostics.clear();
        if (broken)
            fail("a translated module does not verify");
    }
    optimize_module(module, *machine);

    ObjectFile bytes;
    llvm::raw_svector_ostream out(bytes);
    llvm::legacy::PassManager passes;
    if (machine->addPassesToEmitFile(passes, out, nullptr, llvm::CodeGenFileType::ObjectFile, true))
        fail("LLVM: the target cannot emit object code");
    passes.run(module);
    write_diagnostics(diagnostics);
    if (!errors.empty())
        fail("LLVM: {}", errors);
    return bytes;
}

} // namespace

CompileJob::CompileJob(std::vector<llvm::Module*> modules_in, std::string cpu_in)
    : modules(std::move(modules_in)), cpu(std::move(cpu_in)), objects(modules.size()),
      errors(modules.size()) {}

unsigned compile_thread_count(unsigned requested, unsigned processors) {
    if (requested != 0)
        return requested;
    return processors < 2 ? 1 : processors;
}

unsigned compile_thread_count(unsigned requested) {
    return compile_thread_count(requested, host::usable_processors());
}

void optimize_module(llvm::Module& module, llvm::TargetMachine& machine) {
    // Declared in this order so that each manager outlives the proxies that point into it.
    llvm::LoopAnalysisManager loops;
    llvm::FunctionAnalysisManager functions;
    llvm::CGSCCAnalysisManager call_graph;
    llvm::ModuleAnalysisManager modules;
    llvm::PassBuilder builder(&machine);
    builder.registerModuleAnalyses(modules);
    builder.registerCGSCCAnalyses(call_graph);
    builder.registerFunctionAnalyses(functions);
    builder.registerLoopAnalyses(loops);
    builder.crossRegisterProxies(loops, functions, call_graph, modules);
    llvm::ModulePassManager pipeline = builder.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2);
    pipeline.run(module, modules);
}

void compile_worker(CompileJob& job) {
    for (;;) {
        const std::uint64_t index = job.next.fetch_add(1);
        if (index >= job.modules.size())
            return;
        try {
            job.objects[index] = compile_module(*job.modules[index], job.cpu);
        } catch (const std::bad_alloc&) {
            job.errors[index] = "out of memory";
        } catch (const std::exception& e) {
            job.errors[index] = *e.what() ? e.what() : "compiling a translated module failed";
        }
    }
}

std::vector<ObjectFile> compile_modules(const std::vector<llvm::Module*>& modules, const std::string& cpu,
                                        unsigned threads) {
    CompileJob job(modules, cpu);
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
