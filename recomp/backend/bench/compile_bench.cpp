// Compiles and links synthetic modules of translated-code size on every processor, as the package
// build does, and reports translated functions per second.
#include "common/abi/context_layout.h"
#include "recomp/backend/code_table_builder.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/backend/link_code_library.h"
#include "recomp/backend/tests/synthetic_module.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using qor::testing::SyntheticModule;

// Arguments: functions in all, guest-like steps per function. One module per processor.
void compile_and_link(benchmark::State &state) {
    const unsigned total = static_cast<unsigned>(state.range(0));
    const unsigned steps = static_cast<unsigned>(state.range(1));
    // Also the divisor that spreads the functions below, so it must not be zero.
    const unsigned modules_count = qor::compile_thread_count(0);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qor_compile_bench";
    std::filesystem::create_directories(dir);
    double link_seconds = 0;
    for (auto _ : state) {
        // Building the IR is left out of the time. It is repeated for each iteration, so every
        // compile starts from fresh modules.
        state.PauseTiming();
        std::vector<SyntheticModule> modules;
        for (unsigned m = 0; m < modules_count; ++m)
            modules.push_back(qor::testing::make_empty_module("part" + std::to_string(m)));
        std::vector<qor::AddressSymbol> functions;
        for (unsigned i = 0; i < total; ++i) {
            // Addresses rise in steps of 0x200, so function 3 sits at 0x00100600. They keep the
            // symbols distinct and give the table an ascending list.
            const std::uint32_t address = 0x00100000 + 0x200 * i;
            functions.push_back({address, qor::testing::fn_symbol(address)});
            // Functions are dealt out in turn to even the load: with 8 modules, function 9 goes to
            // module 1.
            qor::testing::define_synthetic_function(*modules[i % modules_count].module,
                                                    functions.back().symbol, address, steps, address);
        }
        // The code table points to qor_dispatch, so one module has to define it or the reference
        // would stay unresolved at the link.
        qor::testing::define_calling_function(*modules[0].module, "qor_dispatch", functions[0].symbol);
        SyntheticModule table;
        // The table gets a context of its own, which must outlive the module that the builder
        // makes in it.
        table.context = std::make_unique<llvm::LLVMContext>();
        state.ResumeTiming();

        std::vector<llvm::Module *> list;
        for (SyntheticModule &m : modules)
            list.push_back(m.module.get());
        std::vector<qor::ObjectFile> objects = qor::compile_modules(list, "x86-64-v3", 0);
        qor::CodeTableBuilder builder(*table.context);
        // An empty list yields a null pointer, which goes with the entry count of 0 passed to
        // emit_table.
        llvm::Constant *entries = builder.emit_entries({}, "entries");
        llvm::Constant *array = builder.emit_entries(functions, "functions");
        builder.emit_table(qor::Digest{}, qor::layout_hash(qor::package_layout), "x86-64-v3", total, array, 0,
                           entries, {});
        table.module = builder.take_module();
        // The table is compiled after the parallel batch, as a single module, and its object joins
        // the others for the link.
        objects.push_back(std::move(qor::compile_modules({table.module.get()}, "x86-64-v3", 1).front()));
        const auto link_start = std::chrono::steady_clock::now();
        qor::link_code_library(objects, dir / "qorcode.so");
        // Link time is summed separately but also stays inside the measured time, so functions/s
        // covers compiling and linking together.
        link_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - link_start).count();
    }
    // kIsRate divides by the elapsed time, which UseRealTime makes wall time: 3000 functions in 20
    // s would report 150.
    state.counters["functions/s"] =
        benchmark::Counter(double(total) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["modules"] = modules_count;
    state.counters["link_s"] = link_seconds / double(state.iterations());
    std::filesystem::remove_all(dir);
}

// A step is about one guest instruction: register arithmetic, a guest load or store with its
// slow path, a branch; every 24 steps a budget-charged loop.
BENCHMARK(compile_and_link)
    ->Args({3000, 60})
    ->Args({1000, 200})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
