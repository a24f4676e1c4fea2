// The EE translator: rejected functions leave no trace, functions are dealt to the modules by size
// and translated and compiled in parallel, the dispatcher maps every translated start, and the same code runs
// from the in-process JIT and from a linked code library.
#include "recomp/translate/tests/guest_bench.h"

#include <gtest/gtest.h>
#include <llvm/Object/ObjectFile.h>

#include <map>
#include <set>
#include <thread>

namespace qor {
namespace {

using bench::GuestMachine;
using bench::translate_snippet;
using bench::TranslateOptions;

constexpr std::uint32_t base = 0x00100000;

// n small functions at base + 12 × i, each "mtc0 $0, $i+1; jr $31; sync" (past the 31st, another
// source register, so that each function's word differs); every one after the first starts right
// after a return and its delay slot, and is found as a function of its own.
std::string small_functions(unsigned n) {
    std::string source;
    for (unsigned i = 0; i < n; ++i)
        source += fmt::format("mtc0 ${}, ${}\n jr $31\n sync\n", i / 31, i % 31 + 1);
    return source;
}

// The defined functions of an object file, by name.
std::set<std::string> defined_functions(const ObjectFile& object) {
    auto file = llvm::object::ObjectFile::createObjectFile(
        llvm::MemoryBufferRef(llvm::StringRef(object.data(), object.size()), "object"));
    if (!file) {
        ADD_FAILURE() << llvm::toString(file.takeError());
        return {};
    }
    std::set<std::string> names;
    for (const llvm::object::SymbolRef& symbol : (*file)->symbols()) {
        auto type = symbol.getType();
        auto section = symbol.getSection();
        auto name = symbol.getName();
        if (type && *type == llvm::object::SymbolRef::ST_Function && section &&
            *section != (*file)->section_end() && name)
            names.insert(name->str());
        else if (!type)
            llvm::consumeError(type.takeError());
        if (!section)
            llvm::consumeError(section.takeError());
        if (!name)
            llvm::consumeError(name.takeError());
    }
    return names;
}

TEST(EeTranslatorTest, RejectedFunctionLeavesNoTrace) {
    // The re-entry block at 0C is filled (and its stop counted) before the start's block rejects
    // the function at the very end of the pass.
    auto program = translate_snippet(R"(
        tlbwi
        bne $4, $0, later
        sync
    later:
        mtc0 $0, $1
        tlbwi
        jr $31
        sync
    second:
        mtc0 $0, $2
        jr $31
        sync
    )");
    EeTranslator& translator = *program->translator;
    EXPECT_EQ(program->rejected,
              (std::map<std::uint32_t, std::string>{{base, "its first instruction would stop: tlbwi"}}));
    EXPECT_EQ(translator.translate(base), "its first instruction would stop: tlbwi");
    EXPECT_EQ(translator.translated_functions(), (std::set<std::uint32_t>{base + 0x1C}));
    EXPECT_TRUE(translator.stop_reasons().empty());
    EXPECT_EQ(translator.stats().stops, 0u);
    EXPECT_EQ(translator.stats().translated_instructions, 3u);
    EXPECT_EQ(translator.reentry_count(), 0u);

    std::vector<ObjectFile> objects = translator.compile_objects("x86-64-v3");
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(defined_functions(objects[0]), (std::set<std::string>{"fn_0010001C", "qor_dispatch"}));
}

TEST(EeTranslatorTest, ReasonsForAddressesThatAreNoStart) {
    auto program = translate_snippet(small_functions(2));
    EeTranslator& translator = *program->translator;
    EXPECT_EQ(translator.translate(base + 4), "00100004 is not a function start");
    EXPECT_EQ(translator.translate(0x00200000), "00200000 is not a function start");
    std::size_t count = translator.translated_count();
    EXPECT_EQ(translator.translate(base), std::nullopt) << "a second translation changes nothing";
    EXPECT_EQ(translator.translated_count(), count);
    translator.compile_objects("x86-64-v3");
    EXPECT_EQ(translator.translate(base + 12), "the translator was already compiled");
    EXPECT_THROW(translator.finish(), Error);
}

// Functions of these sizes in words: straight-line code, a counted loop (a re-entry place), a return.
std::string sized_functions(const std::vector<unsigned>& words) {
    std::string source;
    for (std::size_t i = 0; i < words.size(); ++i)
        source += fmt::format(".rept {}\n addiu $2, $2, 1\n .endr\n"
                              "loop{}: addiu $3, $3, -1\n bne $3, $0, loop{}\n nop\n jr $31\n sync\n",
                              words[i] - 5, i, i);
    return source;
}

TEST(EeTranslatorTest, FunctionsAreDealtBySizeAndCompiledInParallel) {
    const std::vector<unsigned> words = {2000, 200, 1500, 900, 900, 1200, 300, 700, 400, 1100};
    TranslateOptions options;
    options.threads = 3;
    auto program = translate_snippet(sized_functions(words), options);
    EeTranslator& translator = *program->translator;
    ASSERT_EQ(translator.translated_count(), words.size());
    EXPECT_EQ(translator.slot_count(), 6u) << "two modules per thread";

    std::map<std::string, std::uint64_t> bytes_of;
    std::uint32_t start = base;
    for (unsigned n : words) {
        bytes_of[fmt::format("fn_{:08X}", start)] = 4 * n;
        start += 4 * n;
    }
    std::vector<ObjectFile> objects = translator.compile_objects("x86-64-v3");
    EXPECT_EQ(testing::compile_threads_started(), 2u) << "the modules compile on three threads";
    ASSERT_EQ(objects.size(), 7u);
    EXPECT_EQ(defined_functions(objects[6]), std::set<std::string>{"qor_dispatch"}) << "the dispatcher alone";
    std::set<std::string> seen;
    std::uint64_t smallest = UINT64_MAX, largest = 0;
    for (unsigned slot = 0; slot < 6; ++slot) {
        std::uint64_t bytes = 0;
        for (const std::string& name : defined_functions(objects[slot])) {
            EXPECT_TRUE(seen.insert(name).second) << name << " defined twice";
            EXPECT_TRUE(bytes_of.contains(name)) << name;
            bytes += bytes_of[name];
        }
        smallest = std::min(smallest, bytes);
        largest = std::max(largest, bytes);
    }
    EXPECT_EQ(seen.size(), words.size());
    // Each function went to the module with the fewest bytes so far: no module ends up larger than
    // the smallest by more than the largest function.
    EXPECT_LE(largest - smallest, 4u * 2000) << smallest << " to " << largest << " bytes";
}

TEST(EeTranslatorTest, ModulesFollowTheThreadsAndTheCodeSize) {
    struct Case {
        unsigned threads;
        std::uint64_t code_bytes;
        unsigned modules;
    };
    const Case cases[] = {
        {1, 2'000'000, 1}, // one thread: one module
        {8, 2'000'000, 16}, {8, 40'000, 9}, {8, 100, 1}, {8, 0, 1}, {2, 9000, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EeTranslator::module_count(c.threads, c.code_bytes), c.modules)
            << c.threads << " threads, " << c.code_bytes << " bytes";
}

// The compile takes the biggest module first by the counts the translator hands it, made on its
// threads after the stubs: they must be the modules' own counts, a stub's body and the dispatcher's
// module included.
TEST(EeTranslatorTest, ModuleSizesAreTheInstructionsTheCompileGets) {
    const std::string source = sized_functions({900, 300, 600, 1200}) + R"(
        caller: addiu $29, $29, -8
        sw $31, 0($29)
        jal rejected
        nop
        lw $31, 0($29)
        jr $31
        addiu $29, $29, 8
        rejected: tlbwi
        jr $31
        sync
    )";
    for (unsigned threads : {1u, 3u}) {
        TranslateOptions options;
        options.threads = threads;
        auto program = translate_snippet(source, options);
        ASSERT_EQ(program->rejected.size(), 1u) << "the callee becomes a stub";
        EeTranslator& translator = *program->translator;
        CompileProfile profile;
        profile_compilation(&profile);
        translator.compile_objects("x86-64-v3");
        profile_compilation(nullptr);

        const std::vector<std::uint64_t>& sizes = translator.module_sizes();
        ASSERT_EQ(sizes.size(), threads == 1 ? 1u : translator.slot_count() + 1) << threads << " threads";
        ASSERT_EQ(profile.modules.size(), sizes.size());
        for (const CompileProfile::Module& module : profile.modules) {
            const std::size_t index =
                module.name == "qor_dispatcher" ? sizes.size() - 1 : std::stoul(module.name.substr(4));
            ASSERT_LT(index, sizes.size()) << module.name;
            EXPECT_EQ(sizes[index], module.instructions) << module.name << ", " << threads << " threads";
        }
    }
}

// A hot function goes to a module of its own that gets LLVM's full O2 pipeline (its loop passes
// run on it), while the other functions keep the light one; the dispatcher is light too.
TEST(EeTranslatorTest, HotFunctionsGetTheFullPipeline) {
    const std::vector<unsigned> words = {40, 40, 40};
    const std::string hot = fmt::format("fn_{:08X}", base + 4 * 40);
    TranslateOptions options;
    options.hot = {base + 4 * 40, 0x00200000}; // the second start is no function and changes nothing
    auto program = translate_snippet(sized_functions(words), options);
    EeTranslator& translator = *program->translator;
    ASSERT_EQ(translator.translated_count(), words.size());
    EXPECT_EQ(translator.hot_slot_count(), 1u);

    CompileProfile profile;
    profile.record_functions = true;
    profile_compilation(&profile);
    std::vector<ObjectFile> objects = translator.compile_objects("x86-64-v3");
    profile_compilation(nullptr);

    ASSERT_EQ(objects.size(), 3u) << "the light module, the hot one and the dispatcher's";
    EXPECT_EQ(defined_functions(objects[1]), std::set<std::string>{hot});
    for (const auto& [name, passes] : profile.function_passes) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(passes.contains("InstCombinePass"));
        // Loop rotation and global value numbering belong to the O2 pipeline only.
        EXPECT_EQ(passes.contains("LoopRotatePass"), name == hot);
        EXPECT_EQ(passes.contains("GVNPass"), name == hot);
    }
    for (std::uint32_t start = base; start < base + 4 * 120; start += 4 * 40)
        EXPECT_TRUE(profile.function_passes.contains(fmt::format("fn_{:08X}", start)));
    EXPECT_TRUE(profile.function_passes.contains("qor_dispatch"));
}

// Beside a hot list the other functions' modules compile cold, the hot module fully and the
// dispatcher's light, since every jump through a register runs it; each object still defines its
// functions.
TEST(EeTranslatorTest, ColdRestKeepsTheDispatcherLight) {
    const std::vector<unsigned> words = {40, 40, 40};
    TranslateOptions options;
    options.hot = {base + 4 * 40};
    auto program = translate_snippet(sized_functions(words), options);
    EeTranslator& translator = *program->translator;

    CompileProfile profile;
    profile_compilation(&profile);
    std::vector<ObjectFile> objects = translator.compile_objects("x86-64-v3", CompileEffort::cold);
    profile_compilation(nullptr);

    ASSERT_EQ(objects.size(), 3u);
    std::map<std::string, CompileEffort> efforts;
    for (const CompileProfile::Module& module : profile.modules)
        efforts[module.name] = module.effort;
    const std::map<std::string, CompileEffort> expected = {{"qor_0", CompileEffort::cold},
                                                           {"qor_1", CompileEffort::full},
                                                           {"qor_dispatcher", CompileEffort::light}};
    EXPECT_EQ(efforts, expected);
    EXPECT_EQ(
        defined_functions(objects[0]),
        (std::set<std::string>{fmt::format("fn_{:08X}", base), fmt::format("fn_{:08X}", base + 4 * 80)}));
    EXPECT_EQ(defined_functions(objects[2]), std::set<std::string>{"qor_dispatch"});
}

// The functions translated on several threads give what translating them one by one in the same
// order gives: the same reasons, re-entry places and counters.
TEST(EeTranslatorTest, TranslationOnThreadsMatchesOneByOne) {
    const std::string source = sized_functions({1500, 1200, 1800, 1100}) + R"(
        tlbwi
        jr $31
        sync
    )";
    TranslateOptions options;
    options.threads = 4;
    auto together = translate_snippet(source, options);
    options.threads = 1;
    auto one_by_one = translate_snippet(source, options);
    ASSERT_GT(together->translator->slot_count(), 1u);
    EXPECT_EQ(together->translator->reentry_count(), 8u) << "the loop head and the return after it";
    EXPECT_EQ(together->rejected.size(), 1u);
    EXPECT_EQ(together->rejected, one_by_one->rejected);
    EXPECT_EQ(together->translator->translated_functions(), one_by_one->translator->translated_functions());
    EXPECT_EQ(together->translator->reentry_places(), one_by_one->translator->reentry_places());
    EXPECT_EQ(together->translator->stop_reasons(), one_by_one->translator->stop_reasons());
    EXPECT_EQ(together->translator->stats().translated_instructions,
              one_by_one->translator->stats().translated_instructions);
}

TEST(EeTranslatorTest, ThreadCountZeroMeansTheAvailableProcessors) {
    TranslateOptions options;
    options.threads = 0;
    auto program = translate_snippet(small_functions(1), options);
    EXPECT_EQ(program->translator->thread_count(), compile_thread_count(0));
    EXPECT_EQ(program->translator->slot_count(), 1u) << "a tiny program is one module";
}

// Enough functions that some starts share a slot of the dispatcher's table and probe past it (some
// round its end); the pcs that are no start include the table's marker of an empty slot.
TEST(EeTranslatorTest, DispatcherRunsTheFunctionOfExactlyThePc) {
    TranslateOptions options;
    options.threads = 2;
    auto program = translate_snippet(small_functions(120), options);
    ASSERT_EQ(program->translator->translated_count(), 120u);
    bench::CodeLookup code = program->jit();
    ASSERT_NE(code.dispatcher, nullptr);
    for (std::uint32_t start : program->translator->translated_functions()) {
        GuestMachine machine;
        machine.set_pc(start);
        machine.set_gpr(31, 0x00300000);
        machine.call(code.dispatcher);
        EXPECT_EQ(machine.cop0_log, std::vector<std::uint32_t>{program->program.read_u32(start)});
        EXPECT_EQ(machine.pc(), 0x00300000u);
    }
    std::vector<std::uint32_t> no_starts = {0x00000000, 0x00000001, 0x00000003, 0xFFFFFFFF, base - 12};
    for (std::uint32_t start : program->translator->translated_functions())
        no_starts.insert(no_starts.end(), {start + 4, start + 8});
    for (std::uint32_t pc : no_starts) {
        GuestMachine machine;
        machine.set_pc(pc);
        machine.call(code.dispatcher);
        EXPECT_TRUE(machine.cop0_log.empty());
        EXPECT_EQ(machine.pc(), pc) << "the dispatcher never writes the pc";
    }
}

TEST(EeTranslatorTest, NothingTranslatedStillGivesADispatcher) {
    auto program = translate_snippet("tlbwi\n jr $31\n sync");
    ASSERT_EQ(program->translator->translated_count(), 0u);
    bench::CodeLookup code = program->jit();
    GuestMachine machine;
    machine.set_pc(base);
    machine.call(code.dispatcher);
    EXPECT_EQ(machine.pc(), base);
}

TEST(EeTranslatorTest, LinkedLibraryRunsLikeTheJit) {
    const std::string source = R"(
        mtc0 $0, $1
        bne $4, $0, target
        mtc0 $0, $2
        mtc0 $0, $3
    target:
        mtc0 $0, $4
        syscall
        mtc0 $0, $5
        jr $31
        mtc0 $0, $6
    )";
    auto jit_program = translate_snippet(source);
    auto library_program = translate_snippet(source);
    bench::CodeLookup jit = jit_program->jit();
    bench::TempFolder folder;
    bench::CodeLookup library = library_program->library(folder.path());
    EXPECT_EQ(library.entries.size(), jit.entries.size());
    EXPECT_EQ(library.functions.size(), jit.functions.size());
    for (std::uint32_t pc : {base, base + 0x0C, base + 0x10, base + 0x18}) {
        GuestMachine from_jit, from_library;
        from_jit.load(jit_program->program);
        from_library.load(library_program->program);
        from_jit.set_gpr(31, 0x00300000);
        from_library.set_gpr(31, 0x00300000);
        bench::RunResult a = from_jit.run(pc, jit);
        bench::RunResult b = from_library.run(pc, library);
        EXPECT_EQ(a.end, b.end);
        EXPECT_EQ(a.pc, b.pc);
        EXPECT_EQ(from_jit.cop0_log, from_library.cop0_log);
        EXPECT_FALSE(from_jit.cop0_log.empty());
    }
}

} // namespace
} // namespace qor
