// Turns translated modules into object files, one target machine per module, on worker threads.
#pragma once

#include "recomp/backend/target_machine.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Module.h>
#include <llvm/Target/TargetMachine.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qor {

using ObjectFile = llvm::SmallVector<char, 0>;

// Where compile time goes, summed over the modules compiled while it is installed
// (profile_compilation): IR optimisation and code generation per module, and the IR passes and
// analyses by name, each without the time of the passes it ran inside it.
struct CompileProfile {
    // One compiled module: its size when it reached the compiler and its two times.
    struct Module {
        std::string name;
        CompileEffort effort = CompileEffort::light;
        std::uint64_t instructions = 0;
        double optimize_seconds = 0;
        double codegen_seconds = 0;
    };

    std::mutex mutex;
    double optimize_seconds = 0;
    double codegen_seconds = 0;
    std::map<std::string, double> pass_seconds;
    std::vector<Module> modules; // in the order they finished
    // Where fast instruction selection handed work to the full selector, by the kind of IR it could
    // not select ("call asm", "terminator switch", "instruction shufflevector <4 x float>", ...).
    std::map<std::string, std::uint64_t> fallbacks;
    // When set before compiling: the IR passes that ran on each function, by function name.
    bool record_functions = false;
    std::map<std::string, std::set<std::string>> function_passes;
};

// Installs a profile for every later compile (nullptr removes it); for benchmarks.
void profile_compilation(CompileProfile* profile);

// The shared state of one compile_modules call. Modules compiled at the same time must live in
// different LLVM contexts; each worker writes only the entries of the indices it took.
struct CompileJob {
    CompileJob(std::vector<llvm::Module*> modules, std::string cpu,
               CompileEffort effort = CompileEffort::light);
    // One effort per module; the modules' instruction counts when the caller has them, since
    // counting walks every instruction (over half a second for a whole program on one thread).
    CompileJob(std::vector<llvm::Module*> modules, std::string cpu, std::vector<CompileEffort> efforts,
               std::vector<std::uint64_t> sizes = {});

    const std::vector<llvm::Module*> modules;
    const std::string cpu;
    const std::vector<CompileEffort> efforts;
    // The order in which workers take the modules: the biggest first, so that no large module
    // starts last and keeps one thread busy after the others are done.
    const std::vector<std::size_t> order;
    std::atomic<std::uint64_t> next{0};
    std::vector<ObjectFile> objects; // one per module; stays empty when the module failed
    std::vector<std::string> errors; // one per module; empty when the module compiled
    // When set: called on the worker thread with a module's index once that module was tried, so
    // that its owner can free it there. Freeing a whole program's modules on one thread after the
    // compile took longer than a second of the package's wall time.
    std::function<void(std::size_t)> tried;
};

// The processors this process may run on: its CPU affinity mask, not the machine's processor
// count (under `taskset -c 0-7` that is 8). Never below 1.
unsigned available_processors();

// The compile threads for a requested count: 0 means the available processors, and never below 1.
unsigned compile_thread_count(unsigned requested, unsigned processors);
unsigned compile_thread_count(unsigned requested);

// The IR pipeline of the effort: the light one, or LLVM's default per-module pipeline at O2.
void optimize_module(llvm::Module& module, llvm::TargetMachine& machine,
                     CompileEffort effort = CompileEffort::full);

// The modules' indices, biggest module (by instruction count) first; equal sizes keep their order.
std::vector<std::size_t> biggest_first(const std::vector<llvm::Module*>& modules);
// The same for sizes already counted.
std::vector<std::size_t> biggest_first(const std::vector<std::uint64_t>& sizes);

// Takes modules from the job until none is left; a module's failure is stored, never thrown, so
// every module is tried.
void compile_worker(CompileJob& job);

// One object file per module, in module order. After every module was tried, the error of the
// lowest-numbered failed module is thrown with its own text.
std::vector<ObjectFile> compile_modules(const std::vector<llvm::Module*>& modules, const std::string& cpu,
                                        unsigned threads, CompileEffort effort = CompileEffort::light);
// The same with one effort per module, and optionally CompileJob::tried and the modules' sizes.
std::vector<ObjectFile> compile_modules(const std::vector<llvm::Module*>& modules, const std::string& cpu,
                                        unsigned threads, const std::vector<CompileEffort>& efforts,
                                        std::function<void(std::size_t)> tried = {},
                                        std::vector<std::uint64_t> sizes = {});

namespace testing {
// Threads started besides the calling thread by the latest compile_modules call.
std::size_t compile_threads_started();
} // namespace testing

} // namespace qor
