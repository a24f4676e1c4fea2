/*
 * Compiles small synthetic LLVM modules to object files in memory and checks the results, the
 * order of work, the threads used and the errors reported. Most tests make modules, pass raw
 * pointers to qor::compile_modules and read the symbols back out of the objects; a few drive a
 * CompileJob with compile_worker directly, to see the state that compile_modules turns into an
 * exception. The modules stay owned by the test and must live until the compile is over with them.
 * The profile tests install a profile for the whole process, so they remove it again before it
 * goes out of scope.
 */
#include "recomp/backend/compile_modules.h"

#include "common/error.h"
#include "recomp/backend/target_machine.h"
#include "recomp/backend/tests/synthetic_module.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/TargetParser/Host.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sched.h>
#include <set>
#include <thread>

namespace {

using qor::testing::SyntheticModule;

constexpr const char* cpu = "x86-64-v3";

// The pointers do not own anything: the vector passed in has to outlive every use of the list.
std::vector<llvm::Module*> pointers(const std::vector<SyntheticModule>& modules) {
    std::vector<llvm::Module*> list;
    for (const SyntheticModule& m : modules)
        list.push_back(m.module.get());
    return list;
}

// Module i defines fn_(0x100000 + 0x1000 i) and fn_(0x100000 + 0x1000 i + 4).
std::vector<SyntheticModule> numbered_modules(std::size_t count) {
    std::vector<SyntheticModule> modules;
    for (std::uint32_t i = 0; i < count; ++i) {
        // For i = 2 the base is 0x102000, so the module defines the functions for 0x102000 and
        // 0x102004. No two modules share an address, which lets a test tell from its symbols which
        // module an object came from.
        const std::uint32_t base = 0x100000 + 0x1000 * i;
        modules.push_back(
            qor::testing::make_function_module("part" + std::to_string(i), {base, base + 4}, 30));
    }
    return modules;
}

// Parses the object from memory and returns the names of the fn_ symbols it defines. Being a set,
// the result does not depend on the order of the symbol table.
std::set<std::string> defined_symbols(const qor::ObjectFile& bytes) {
    auto object = llvm::object::ObjectFile::createObjectFile(
        llvm::MemoryBufferRef(llvm::StringRef(bytes.data(), bytes.size()), "object"));
    // An EXPECT and an early return, because the ASSERT macros work only in functions that return
    // void.
    EXPECT_TRUE(static_cast<bool>(object));
    std::set<std::string> names;
    if (!object) {
        // An llvm::Error must be consumed before it is destroyed, or LLVM builds with error checks
        // abort the process.
        llvm::consumeError(object.takeError());
        return names;
    }
    for (const llvm::object::SymbolRef& symbol : (*object)->symbols()) {
        auto flags = symbol.getFlags();
        auto name = symbol.getName();
        // Undefined symbols are references to functions of other objects, so they are left out.
        if (flags && name && !(*flags & llvm::object::SymbolRef::SF_Undefined) && name->starts_with("fn_"))
            names.insert(name->str());
        // Both results are tested here even when the condition above stopped at the first one, so
        // neither is destroyed with an unhandled error.
        if (!flags)
            llvm::consumeError(flags.takeError());
        if (!name)
            llvm::consumeError(name.takeError());
    }
    return names;
}

TEST(TargetMachine, LibraryTargetIsExplicitAndHostIsDetected) {
    std::unique_ptr<llvm::TargetMachine> library = qor::make_target_machine(cpu);
    EXPECT_EQ(library->getTargetTriple().str(), "x86_64-pc-linux-gnu");
    EXPECT_EQ(library->getTargetCPU().str(), cpu);
    EXPECT_EQ(library->getRelocationModel(), llvm::Reloc::PIC_);
    EXPECT_EQ(library->getOptLevel(), llvm::CodeGenOptLevel::Aggressive);
    EXPECT_FALSE(library->Options.EnableFastISel);

    std::unique_ptr<llvm::TargetMachine> light = qor::make_target_machine(cpu, qor::CompileEffort::light);
    EXPECT_EQ(light->getTargetCPU().str(), cpu);
    EXPECT_EQ(light->getOptLevel(), llvm::CodeGenOptLevel::Default);
    EXPECT_FALSE(light->Options.EnableFastISel);

    // Cold is the one effort of these three that turns on fast instruction selection, and it does
    // so with optimization at None.
    std::unique_ptr<llvm::TargetMachine> cold = qor::make_target_machine(cpu, qor::CompileEffort::cold);
    EXPECT_EQ(cold->getOptLevel(), llvm::CodeGenOptLevel::None);
    EXPECT_TRUE(cold->Options.EnableFastISel);

    // An empty name selects the processor the test runs on, so the expected value is asked of LLVM
    // instead of written down.
    std::unique_ptr<llvm::TargetMachine> host = qor::make_target_machine("");
    EXPECT_EQ(host->getTargetCPU().str(), llvm::sys::getHostCPUName().str());
    EXPECT_EQ(host->getTargetTriple().getArch(), llvm::Triple::x86_64);
}

// Zero requested threads means one per processor, and at least one when the processor count is
// itself zero. A count given outright is kept even above the processors: 8 requested on 1 gives 8.
TEST(CompileThreads, CountRules) {
    struct Case {
        unsigned requested, processors, expected;
    };
    const Case cases[] = {{0, 8, 8}, {0, 1, 1}, {0, 0, 1}, {3, 8, 3}, {1, 16, 1}, {8, 1, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(qor::compile_thread_count(c.requested, c.processors), c.expected)
            << c.requested << " requested, " << c.processors << " processors";
    EXPECT_EQ(qor::compile_thread_count(0), qor::compile_thread_count(0, qor::available_processors()));
}

// The processors come from the affinity mask, as under taskset, not from the machine's count.
TEST(CompileThreads, AvailableProcessorsFollowTheAffinity) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(qor::available_processors(), static_cast<unsigned>(CPU_COUNT(&saved)));
    int first = 0;
    // Ends because a mask read successfully has at least one processor set. The first allowed one
    // need not be number 0, and asking for a processor outside the mask could fail.
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Both values are taken while the mask is narrow but checked only after it is restored, so a
    // failed check cannot leave the later tests on one processor.
    const unsigned narrowed = qor::available_processors();
    const unsigned threads = qor::compile_thread_count(0);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(threads, 1u);
}

// Workers take the biggest module first, so that a large module never starts last, and every object
// still lands at its module's index.
TEST(CompileModules, BiggestModulesAreTakenFirst) {
    // Sizes 200, 120, 60, 30 and 10 belong to modules 1, 4, 3, 2 and 0, which is the order
    // expected below. No module is already in its sorted place, so an object stored by turn
    // instead of by index would show.
    const std::vector<unsigned> steps = {10, 200, 30, 60, 120};
    std::vector<SyntheticModule> modules;
    for (std::uint32_t i = 0; i < steps.size(); ++i)
        modules.push_back(qor::testing::make_function_module("part" + std::to_string(i),
                                                             {0x100000 + 0x1000 * i}, steps[i]));
    EXPECT_EQ(qor::biggest_first(pointers(modules)), (std::vector<std::size_t>{1, 4, 3, 2, 0}));
    std::vector<qor::ObjectFile> objects = qor::compile_modules(pointers(modules), cpu, 2);
    for (std::uint32_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(defined_symbols(objects[i]),
                  std::set<std::string>{qor::testing::fn_symbol(0x100000 + 0x1000 * i)})
            << "object " << i;
}

// Sizes the caller counted order the modules in place of a count of their own (one worker takes
// them in that order); sizes that do not match the modules are refused.
TEST(CompileModules, GivenSizesOrderTheModules) {
    // The two fives keep their index order, 0 before 2: equal sizes do not swap.
    EXPECT_EQ(qor::biggest_first(std::vector<std::uint64_t>{5, 9, 5, 1}),
              (std::vector<std::size_t>{1, 0, 2, 3}));
    std::vector<SyntheticModule> modules = numbered_modules(3);
    const std::vector<qor::CompileEffort> efforts(modules.size(), qor::CompileEffort::light);
    std::vector<std::size_t> taken;
    // The callback appends without a lock because a single worker does all the compiling. The
    // modules are built alike, so the order 2, 0, 1 has to come from the sizes 5, 1, 9.
    std::vector<qor::ObjectFile> objects = qor::compile_modules(
        pointers(modules), cpu, 1, efforts, [&](std::size_t i) { taken.push_back(i); }, {5, 1, 9});
    EXPECT_EQ(taken, (std::vector<std::size_t>{2, 0, 1}));
    for (std::uint32_t i = 0; i < modules.size(); ++i)
        EXPECT_TRUE(defined_symbols(objects[i]).contains(qor::testing::fn_symbol(0x100000 + 0x1000 * i)))
            << "object " << i;
    // Two sizes for three modules. The empty braces pass no callback.
    EXPECT_THROW(qor::compile_modules(pointers(modules), cpu, 1, efforts, {}, {1, 2}), qor::Error);
}

// The calling thread works as well, so the threads started are one fewer than the smaller of the
// modules and the threads asked for: 3 modules with 8 threads start 2, and 4 with 2 start 1. With
// no modules the answer is 0, where a plain subtraction would wrap around.
TEST(CompileModules, ThreadsStartedForTheModules) {
    struct Case {
        std::size_t modules;
        unsigned threads;
        std::size_t started;
    };
    const Case cases[] = {{0, 8, 0}, {1, 8, 0}, {3, 8, 2}, {4, 2, 1}, {3, 1, 0}};
    for (const Case& c : cases) {
        std::vector<SyntheticModule> modules = numbered_modules(c.modules);
        std::vector<qor::ObjectFile> objects = qor::compile_modules(pointers(modules), cpu, c.threads);
        EXPECT_EQ(objects.size(), c.modules);
        // The counter describes the latest call, not a running total: the fourth case expects 1
        // right after the third gave 2.
        EXPECT_EQ(qor::testing::compile_threads_started(), c.started)
            << c.modules << " modules, " << c.threads << " threads";
    }
}

TEST(CompileModules, ObjectsComeInModuleOrder) {
    std::vector<SyntheticModule> modules = numbered_modules(6);
    std::vector<qor::ObjectFile> objects = qor::compile_modules(pointers(modules), cpu, 4);
    // An ASSERT, since the loop below indexes the objects and must not run on a shorter list.
    ASSERT_EQ(objects.size(), 6u);
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t base = 0x100000 + 0x1000 * i;
        EXPECT_EQ(defined_symbols(objects[i]),
                  (std::set<std::string>{qor::testing::fn_symbol(base), qor::testing::fn_symbol(base + 4)}))
            << "object " << i;
        // Read from the caller's module after the call: it has to carry the library's target
        // triple by then.
        EXPECT_EQ(modules[i].module->getTargetTriple().str(), "x86_64-pc-linux-gnu");
    }
}

// Module 1 does not verify and module 3 is refused by the assembler: every module is tried, and the
// lowest-numbered failure is the one reported, whichever failed first.
std::vector<SyntheticModule> modules_failing_at_1_and_3() {
    std::vector<SyntheticModule> modules = numbered_modules(5);
    qor::testing::break_module(*modules[1].module);
    qor::testing::add_bad_assembly(*modules[3].module);
    return modules;
}

TEST(CompileModules, EveryModuleIsTriedAndEachFailureKept) {
    std::vector<SyntheticModule> modules = modules_failing_at_1_and_3();
    // Using the job directly keeps every object and error in view, where compile_modules would
    // throw for one failure and give no objects back.
    qor::CompileJob job(pointers(modules), cpu);
    // std::thread copies its arguments, so std::ref is what makes the helper share this job with
    // the test's own worker below.
    std::thread helper(qor::compile_worker, std::ref(job));
    qor::compile_worker(job);
    // The job's results are read only after the join; before it the helper could still be writing
    // them.
    helper.join();
    for (std::size_t i : {0, 2, 4}) {
        EXPECT_FALSE(job.objects[i].empty()) << i;
        EXPECT_EQ(job.errors[i], "") << i;
    }
    // A module leaves either an object or an error text: the failed ones have an empty object, and
    // those that compiled have an empty error.
    EXPECT_TRUE(job.objects[1].empty());
    EXPECT_TRUE(job.objects[3].empty());
    EXPECT_EQ(job.errors[1], "a translated module does not verify");
    // The assembler's complaint is passed on with a prefix and names the offending instruction,
    // unlike the fixed text for a module that fails verification.
    EXPECT_TRUE(job.errors[3].starts_with("LLVM: ")) << job.errors[3];
    EXPECT_NE(job.errors[3].find("not_an_instruction"), std::string::npos) << job.errors[3];
}

// The owner frees each module from the callback, on the thread that compiled it, failed or not:
// every index is reported once and the objects are whole.
TEST(CompileModules, EachTriedModuleIsHandedBackOnceToBeFreed) {
    for (unsigned threads : {1u, 3u}) {
        std::vector<SyntheticModule> modules = numbered_modules(5);
        qor::testing::break_module(*modules[2].module);
        std::mutex mutex;
        // Counts instead of flags, so that an index reported twice shows as 2.
        std::vector<int> reported(modules.size(), 0);
        qor::CompileJob job(pointers(modules), cpu);
        job.tried = [&](std::size_t i) {
            // The module goes before its context, which it still refers to. From here on the job's
            // pointer for this index dangles, so a worker must not touch a module after calling
            // tried.
            modules[i].module.reset();
            modules[i].context.reset();
            // Only the counts are shared between workers. Freeing stays outside the lock because
            // each index is handed to one worker and every module has its own context.
            std::lock_guard lock(mutex);
            ++reported[i];
        };
        std::vector<std::thread> helpers;
        // Starts at 1 because the test thread is itself a worker: with 1 thread there are no
        // helpers, with 3 there are two.
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(qor::compile_worker, std::ref(job));
        qor::compile_worker(job);
        for (std::thread& helper : helpers)
            helper.join();
        EXPECT_EQ(reported, std::vector<int>(modules.size(), 1)) << threads << " threads";
        // By now all the modules are freed, so reading the symbols also shows that the objects
        // hold their own bytes.
        for (std::size_t i : {0, 1, 3, 4}) {
            const std::uint32_t base = 0x100000 + 0x1000 * static_cast<std::uint32_t>(i);
            EXPECT_EQ(
                defined_symbols(job.objects[i]),
                (std::set<std::string>{qor::testing::fn_symbol(base), qor::testing::fn_symbol(base + 4)}))
                << i;
        }
        EXPECT_EQ(job.errors[2], "a translated module does not verify");
    }
}

// With five threads for five modules, modules 1 and 3 can fail in either order; with one they fail
// in turn. Both runs must report module 1.
TEST(CompileModules, LowestNumberedFailureIsReported) {
    for (unsigned threads : {1u, 5u}) {
        std::vector<SyntheticModule> modules = modules_failing_at_1_and_3();
        try {
            qor::compile_modules(pointers(modules), cpu, threads);
            // Without this line a call that threw nothing would let the test pass.
            ADD_FAILURE() << "no failure with " << threads << " threads";
        } catch (const qor::Error& e) {
            EXPECT_STREQ(e.what(), "a translated module does not verify") << threads << " threads";
        }
    }
}

// The exception carries only a short fixed message, so the verifier's details have to be found on
// standard error.
TEST(CompileModules, VerifierDiagnosticsReachStandardError) {
    std::vector<SyntheticModule> modules = numbered_modules(1);
    qor::testing::break_module(*modules[0].module);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(qor::compile_modules(pointers(modules), cpu, 1), qor::Error);
    // Fetching the text also ends the capture, so it comes before any check whose own output
    // should be seen.
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("does not have terminator"), std::string::npos) << diagnostics;
}

// Module 3 is the only one that fails here, so its own text has to come through even though the
// modules before it succeeded.
TEST(CompileModules, SecondFailureAloneIsReportedWithItsText) {
    std::vector<SyntheticModule> modules = numbered_modules(5);
    qor::testing::add_bad_assembly(*modules[3].module);
    try {
        qor::compile_modules(pointers(modules), cpu, 3);
        ADD_FAILURE() << "no failure";
    } catch (const qor::Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("LLVM: ")) << e.what();
    }
}

} // namespace

namespace {

// A function whose one block copies a float through an asm with operands, then returns it with the
// sign of its argument: fast instruction selection handles neither call.
qor::testing::SyntheticModule module_with_fallbacks() {
    qor::testing::SyntheticModule m = qor::testing::make_empty_module("fallbacks");
    llvm::LLVMContext& context = *m.context;
    llvm::Type* f32 = llvm::Type::getFloatTy(context);
    auto* type = llvm::FunctionType::get(f32, {f32}, false);
    auto* function =
        llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, "fn_00100000", *m.module);
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(context, "entry", function));
    // The asm has no instructions: its output sits in an SSE register and the constraint 0 ties
    // the input to that same register, so the value passes through unchanged. To the optimizer the
    // result is unknown, so it cannot see that both copysign operands below are equal and fold the
    // call away.
    llvm::Value* copy = b.CreateCall(llvm::InlineAsm::get(type, "", "=x,0", false), {function->getArg(0)});
    b.CreateRet(b.CreateBinaryIntrinsic(llvm::Intrinsic::copysign, copy, function->getArg(0)));
    return m;
}

} // namespace

// The profile counts where fast instruction selection (the cold effort's) fell back, by kind, and
// each module once with its effort; without a profile nothing is counted.
TEST(CompileProfile, CountsFastSelectionFallbacksAndModules) {
    qor::CompileProfile profile;
    // The profile is set for compiles in general, not passed to one call, and only its address is
    // handed over. It has to stay alive until the call with nullptr removes it.
    qor::profile_compilation(&profile);
    qor::testing::SyntheticModule m = module_with_fallbacks();
    qor::compile_modules({m.module.get()}, cpu, 1, qor::CompileEffort::cold);
    qor::profile_compilation(nullptr);
    // The keys give the kind of call: inline assembly under one common name, an intrinsic under
    // its own, type suffix included.
    const std::map<std::string, std::uint64_t> expected = {{"call asm", 1}, {"call @llvm.copysign.f32", 1}};
    EXPECT_EQ(profile.fallbacks, expected);
    ASSERT_EQ(profile.modules.size(), 1u);
    EXPECT_EQ(profile.modules[0].name, "fallbacks");
    EXPECT_EQ(profile.modules[0].effort, qor::CompileEffort::cold);
    // Only checked to be above zero, so the test does not depend on how the instructions are
    // counted.
    EXPECT_GT(profile.modules[0].instructions, 0u);

    // A newly built module, since the first one has already been through a compile. Its name and
    // content are the same, so if counting were still on, each fallback would rise to 2.
    qor::testing::SyntheticModule again = module_with_fallbacks();
    qor::compile_modules({again.module.get()}, cpu, 1, qor::CompileEffort::cold);
    EXPECT_EQ(profile.fallbacks, expected) << "counted after the profile was removed";
}

namespace {

// A function without a loop and one with a loop (a count up to its argument, stored each turn).
qor::testing::SyntheticModule module_with_and_without_loop() {
    qor::testing::SyntheticModule m = qor::testing::make_empty_module("loops");
    llvm::LLVMContext& context = *m.context;
    llvm::Type* i32 = llvm::Type::getInt32Ty(context);
    auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(context),
                                         {llvm::PointerType::getUnqual(context), i32}, false);
    auto* straight = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, "straight", *m.module);
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(context, "entry", straight));
    // Stores the second argument plus one through the first, giving this function work to do but
    // no branch.
    b.CreateStore(b.CreateAdd(straight->getArg(1), b.getInt32(1)), straight->getArg(0));
    b.CreateRetVoid();

    auto* looped = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, "looped", *m.module);
    llvm::BasicBlock* entry = llvm::BasicBlock::Create(context, "entry", looped);
    llvm::BasicBlock* loop = llvm::BasicBlock::Create(context, "loop", looped);
    llvm::BasicBlock* done = llvm::BasicBlock::Create(context, "done", looped);
    b.SetInsertPoint(entry);
    b.CreateBr(loop);
    b.SetInsertPoint(loop);
    // The counter is 0 on entry and takes its incremented value on the back edge, which is added
    // below once that value exists.
    llvm::PHINode* count = b.CreatePHI(i32, 2);
    count->addIncoming(b.getInt32(0), entry);
    b.CreateStore(count, looped->getArg(0));
    llvm::Value* next = b.CreateAdd(count, b.getInt32(1));
    count->addIncoming(next, loop);
    // The test comes after the store and compares signed values, so the body runs at least once:
    // an argument of 3 stores 0, 1 and 2, and an argument of 0 or less still stores 0.
    b.CreateCondBr(b.CreateICmpSLT(next, looped->getArg(1)), loop, done);
    b.SetInsertPoint(done);
    b.CreateRetVoid();
    return m;
}

} // namespace

// The light effort runs its loop passes on every function; the cold one only on functions with a loop
// (in those without, they changed nothing in the microcode's entry functions).
TEST(CompileProfile, ColdLoopPassesRunOnlyWhereThereAreLoops) {
    for (qor::CompileEffort effort : {qor::CompileEffort::light, qor::CompileEffort::cold}) {
        SCOPED_TRACE(effort == qor::CompileEffort::cold ? "cold" : "light");
        qor::CompileProfile profile;
        // Has to be set before the compile, because the passes are noted per function while they
        // run.
        profile.record_functions = true;
        qor::profile_compilation(&profile);
        qor::testing::SyntheticModule m = module_with_and_without_loop();
        qor::compile_modules({m.module.get()}, cpu, 1, effort);
        // The profile is local to this turn of the loop, so it is removed before any check that
        // could return early and leave a dangling pointer behind.
        qor::profile_compilation(nullptr);
        // These checks must come before the subscripts below. Indexing the map with a missing name
        // would add an empty set, and for the cold effort an empty set looks just like the
        // expected absence of the pass.
        ASSERT_TRUE(profile.function_passes.contains("straight"));
        ASSERT_TRUE(profile.function_passes.contains("looped"));
        EXPECT_TRUE(profile.function_passes["looped"].contains("LICMPass"));
        // One comparison covers both directions: the pass must be present for the light effort and
        // absent for the cold one.
        EXPECT_EQ(profile.function_passes["straight"].contains("LoopSimplifyPass"),
                  effort == qor::CompileEffort::light);
    }
}
