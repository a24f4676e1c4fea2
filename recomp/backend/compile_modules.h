// Turns translated modules into object files, one target machine per module, on worker threads.
#pragma once

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Module.h>
#include <llvm/Target/TargetMachine.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

using ObjectFile = llvm::SmallVector<char, 0>;

// The shared state of one compile_modules call. Modules compiled at the same time must live in
// different LLVM contexts; each worker writes only the entries of the indices it took.
struct CompileJob {
    CompileJob(std::vector<llvm::Module *> modules, std::string cpu);

    const std::vector<llvm::Module *> modules;
    const std::string cpu;
    std::atomic<std::uint64_t> next{0};
    std::vector<ObjectFile> objects; // one per module; stays empty when the module failed
    std::vector<std::string> errors; // one per module; empty when the module compiled
};

// The compile threads for a requested count: 0 means the logical processors, and never below 1.
unsigned compile_thread_count(unsigned requested, unsigned processors);
unsigned compile_thread_count(unsigned requested);

// LLVM's default per-module pipeline at O2.
void optimize_module(llvm::Module &module, llvm::TargetMachine &machine);

// Takes modules from the job until none is left; a module's failure is stored, never thrown, so
// every module is tried.
void compile_worker(CompileJob &job);

// One object file per module, in module order. After every module was tried, the error of the
// lowest-numbered failed module is thrown with its own text.
std::vector<ObjectFile> compile_modules(const std::vector<llvm::Module *> &modules, const std::string &cpu,
                                        unsigned threads);

namespace testing {
// Threads started besides the calling thread by the latest compile_modules call.
std::size_t compile_threads_started();
} // namespace testing

} // namespace qor
