// The VU1 translator and its contract with the runtime, through the VU1 bench: the loop table on a
// linked code library, single calls of image functions, the work list and the entry modules.
#include "common/error.h"
#include "recomp/translate/tests/guest_bench.h"
#include "recomp/translate/tests/vu1_bench.h"
#include "recomp/translate/vu1/tests/vu1_loop_cases.h"
#include "recomp/translate/vu1/tests/vu_encoder.h"

#include <gtest/gtest.h>
#include <llvm/Object/ObjectFile.h>

#include <cstring>
#include <map>

namespace {

using namespace qor::testing::vu;
using qor::bench::VuMachine;

// Loads the images into a machine, translates them alone (for the library, with entry functions) and
// runs the loop from the case's start.
void check_loop_case(const LoopCase& c, bool library) {
    SCOPED_TRACE(c.name);
    auto translator = qor::bench::package_vu_translator();
    for (const LoopImage& image : c.images)
        translator->add_image(image.address, image.words);
    qor::bench::TempFolder folder;
    qor::bench::VuCode code;
    if (library) {
        code = qor::bench::vu_code_library(*translator, folder.path());
    } else {
        translator->jit();
        code = qor::bench::vu_code_from_jit(*translator);
    }
    VuMachine m;
    for (const LoopImage& image : c.images)
        m.upload(image.address, image.words);
    if (c.budget != 0)
        m.budget = c.budget;
    const qor::bench::VuRunResult r = m.run(c.start, code);
    EXPECT_EQ(r.pc, c.pc);
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_EQ(r.no_code, c.no_code);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(m.stop(), 0u);
    for (const auto& [byte, value] : c.data)
        EXPECT_EQ(m.data_word(byte), value) << std::hex << byte;
}

TEST(VuLoop, TheContractTableOnALinkedLibrary) {
    for (const LoopCase& c : loop_cases())
        check_loop_case(c, true);
}

// Without entry functions, the cases that start at a block start behave the same from the JIT.
TEST(VuLoop, TheContractTableFromTheJitAtBlockStarts) {
    for (const LoopCase& c : loop_cases())
        if (c.start == 0 || c.start == c.images.front().address)
            check_loop_case(c, false);
}

// One image through the JIT, and one call of its image function.
struct JitImage {
    explicit JitImage(const std::vector<std::uint32_t>& words, std::uint32_t address = 0) {
        translator = qor::bench::package_vu_translator();
        translator->add_image(address, words);
        translator->jit();
        code = qor::bench::vu_code_from_jit(*translator);
        m.upload(address, words);
    }
    void call(std::uint32_t pc) { m.call(code.images.front().image_function, pc); }

    std::unique_ptr<qor::VuTranslator> translator;
    qor::bench::VuCode code;
    VuMachine m;
};

TEST(VuImageFunction, APcThatIsNoBlockStartReturnsAtOnceWithTheStateUnchanged) {
    JitImage image(Pairs()(iaddiu(1, 0, 3)).nop(E).nop().words);
    image.m.set_vi(1, 0x55);
    image.m.set_word(qor::package_layout.ring_counter, 77);
    // The words the call itself sets.
    image.m.set_word(qor::package_layout.pc, 0x08);
    image.m.set_word(qor::package_layout.exit_word, 0);
    image.m.set_word(qor::package_layout.budget, static_cast<std::uint32_t>(image.m.budget));
    std::vector<std::uint8_t> before(2048);
    std::memcpy(before.data(), image.m.state(), before.size());
    image.call(0x08);
    std::vector<std::uint8_t> after(2048);
    std::memcpy(after.data(), image.m.state(), after.size());
    EXPECT_EQ(before, after);
    EXPECT_EQ(image.m.calls.size(), 0u);
}

TEST(VuImageFunction, ABlockAddsItsCyclesAndChargesItsWords) {
    JitImage image(Pairs().nop().nop(D).nop(E).nop().words);
    image.m.budget = 100;
    image.call(0);
    EXPECT_EQ(image.m.stop(), 8u);
    EXPECT_EQ(image.m.pc(), 0x10u);
    EXPECT_EQ(image.m.budget_left(), 96);
    EXPECT_EQ(image.m.word(qor::package_layout.ring_counter), 2u);
}

TEST(VuImageFunction, ABudgetThatRunsOutStopsWith128AloneAtTheNextBlock) {
    // b to 0x10, its delay pair, then the end.
    JitImage image(Pairs()(branch("b", 0, 0, 1)).nop().nop(E).nop().words);
    image.m.budget = 4;
    image.call(0);
    EXPECT_EQ(image.m.stop(), 128u);
    EXPECT_EQ(image.m.pc(), 0x10u);
    EXPECT_EQ(image.m.budget_left(), 0);
    // With the stop of the same block the code keeps both.
    image.m.budget = 1;
    image.call(0x10);
    EXPECT_EQ(image.m.stop(), 10u | 128u);
    EXPECT_EQ(image.m.pc(), 0x20u);
}

TEST(VuImageFunction, AFallThroughPastMicroMemoryWrapsToZero) {
    // An image that fills micro memory up to its end: the block after the last one starts at 0x4000,
    // which is 0 inside micro memory.
    std::vector<std::uint32_t> words = Pairs().nop().nop(E).nop().words;
    JitImage image(words, 0x3FE8);
    image.call(0x3FE8);
    EXPECT_EQ(image.m.pc(), 0x0000u);
    EXPECT_EQ(image.m.stop(), 10u);
}

TEST(VuTranslator, AnImageOfOneEndPairFormsNoBlock) {
    auto translator = qor::bench::package_vu_translator();
    translator->add_image(0x100, Pairs().nop(E).words);
    EXPECT_TRUE(translator->block_starts(0).empty());
    ASSERT_EQ(translator->failed_blocks().size(), 1u);
    EXPECT_EQ(translator->failed_blocks().at(0x100), "block extends beyond the image");
    translator->jit();
    VuMachine m;
    m.call(reinterpret_cast<qor::VuFunction>(translator->jit_addresses().at(0)), 0x100);
    EXPECT_EQ(m.stop(), 0u);
    EXPECT_EQ(m.pc(), 0x100u);
}

TEST(VuTranslator, ABranchTargetInsideABlockStartsAnOverlappingBlock) {
    // 0x00-0x24 is one block (b at 0x18 to 0x28); the ibne at 0x30 targets 0x10, inside it.
    const std::vector<std::uint32_t> words = Pairs()(iaddiu(1, 0, 1))(iaddiu(2, 0, 2))(iaddiu(
        3, 0, 3))(branch("b", 0, 0, 1))(lower_nop)(lower_nop)(branch("ibne", 0, 1, -5))(lower_nop)
                                                 .nop(E)
                                                 .nop()
                                                 .words;
    JitImage image(words);
    EXPECT_EQ(image.translator->block_starts(0), (std::vector<std::uint32_t>{0x00, 0x10, 0x28, 0x40}));
    EXPECT_EQ(image.translator->block_counts().blocks, 4u);
    EXPECT_EQ(image.translator->block_counts().pairs, 5u + 3 + 3 + 2);
    // Both starts have a case of their own: from 0x10 only vi3 is set, and the ibne on vi1 falls
    // through to the end.
    image.call(0x10);
    EXPECT_EQ(image.m.vi(1), 0u);
    EXPECT_EQ(image.m.vi(3), 3u);
    EXPECT_EQ(image.m.pc(), 0x50u);
    EXPECT_EQ(image.m.stop(), 10u);
}

TEST(VuTranslator, WorkListAddressesOutsideTheImageOrOddAreIgnored) {
    struct Case {
        const char* name;
        int offset; // of the b at 0x00, in pairs
    };
    const Case cases[] = {{"before the image", -3}, {"after the image", 20}, {"past micro memory", 0x3FF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto translator = qor::bench::package_vu_translator();
        translator->add_image(0x200, Pairs()(branch("b", 0, 0, c.offset)).nop().nop(E).nop().words);
        EXPECT_EQ(translator->block_starts(0), (std::vector<std::uint32_t>{0x200, 0x210}));
        EXPECT_TRUE(translator->failed_blocks().empty());
    }
    auto odd = qor::bench::package_vu_translator();
    const std::uint32_t extra[] = {0x204, 0x20C};
    odd->add_image(0x200, Pairs().nop().nop(E).nop().words, extra);
    EXPECT_EQ(odd->block_starts(0), (std::vector<std::uint32_t>{0x200}));
}

std::vector<std::string> symbols_of(const qor::ObjectFile& object, std::string_view prefix) {
    llvm::MemoryBufferRef buffer(llvm::StringRef(object.data(), object.size()), "object");
    auto file = llvm::object::ObjectFile::createObjectFile(buffer);
    if (!file) {
        llvm::consumeError(file.takeError());
        return {};
    }
    std::vector<std::string> names;
    for (const llvm::object::SymbolRef& symbol : (*file)->symbols()) {
        llvm::Expected<llvm::StringRef> name = symbol.getName();
        llvm::Expected<llvm::object::SymbolRef::Type> type = symbol.getType();
        if (name && type && *type == llvm::object::SymbolRef::ST_Function && name->starts_with(prefix))
            names.push_back(name->str());
        if (!name)
            llvm::consumeError(name.takeError());
        if (!type)
            llvm::consumeError(type.takeError());
    }
    return names;
}

TEST(VuTranslator, EntriesAreDealtInTurnToOneModulePerThread) {
    // Twelve pairs: the block at 0 covers them all, and every other pair but the E pair's delay pair
    // (whose block would run past the image) gets an entry function: ten entries.
    Pairs program;
    for (int i = 0; i < 10; ++i)
        program(iaddiu(1, 1, 1));
    const std::vector<std::uint32_t> words = program.nop(E).nop().words;
    auto translator = qor::bench::package_vu_translator();
    translator->add_image(0, words);
    qor::CompileProfile profile;
    qor::profile_compilation(&profile);
    const std::vector<qor::ObjectFile> objects = translator->compile("x86-64-v3", 4);
    qor::profile_compilation(nullptr);
    ASSERT_EQ(objects.size(), 5u);
    // Entry functions run one block each, so their modules compile cold; the image functions light.
    std::map<std::string, qor::CompileEffort> efforts;
    for (const qor::CompileProfile::Module& module : profile.modules)
        efforts[module.name] = module.effort;
    const std::map<std::string, qor::CompileEffort> expected = {
        {"qorvu", qor::CompileEffort::light},
        {"qorvu_entries_0", qor::CompileEffort::cold},
        {"qorvu_entries_1", qor::CompileEffort::cold},
        {"qorvu_entries_2", qor::CompileEffort::cold},
        {"qorvu_entries_3", qor::CompileEffort::cold}};
    EXPECT_EQ(efforts, expected);
    EXPECT_EQ(symbols_of(objects[0], "vu_image_"), (std::vector<std::string>{"vu_image_0"}));
    EXPECT_EQ(translator->entry_count(), 10u);
    std::vector<std::size_t> per_module;
    for (std::size_t i = 1; i < objects.size(); ++i)
        per_module.push_back(symbols_of(objects[i], "vu_entry_").size());
    EXPECT_EQ(per_module, (std::vector<std::size_t>{3, 3, 2, 2}));
    EXPECT_EQ(translator->image_entries(0).at(0x08), "vu_entry_0_0008");
    EXPECT_EQ(translator->ir_text(), "");
}

TEST(VuTranslator, GeneratedFunctionsCarryTheSignatureAndAttributes) {
    auto translator = qor::bench::package_vu_translator();
    translator->add_image(0, Pairs().nop(E).nop().words);
    const std::string ir = translator->ir_text();
    EXPECT_NE(ir.find("define hidden void @vu_image_0(ptr noalias %state, ptr %data, ptr %callbacks)"),
              std::string::npos)
        << ir;
    EXPECT_NE(ir.find("\"denormal-fp-math\"=\"preserve-sign,preserve-sign\""), std::string::npos);
    EXPECT_NE(ir.find("\"denormal-fp-math-f32\"=\"preserve-sign,preserve-sign\""), std::string::npos);
    EXPECT_NE(ir.find("B0000:"), std::string::npos);
    EXPECT_NE(ir.find("exit:"), std::string::npos);
}

TEST(VuTranslator, CallsOutOfOrderFail) {
    struct Case {
        const char* name;
        void (*steps)(qor::VuTranslator&);
        const char* text;
    };
    const std::vector<std::uint32_t> one = Pairs().nop(E).nop().words;
    static const std::vector<std::uint32_t> words = one;
    const Case cases[] = {
        {"an image at an odd pair address", [](qor::VuTranslator& t) { t.add_image(4, words); },
         "a microcode image must hold whole instruction pairs"},
        {"an odd word count",
         [](qor::VuTranslator& t) {
             t.add_image(0, {1, 2, 3});
         },
         "a microcode image must hold whole instruction pairs"},
        {"an image after compiling",
         [](qor::VuTranslator& t) {
             t.jit();
             t.add_image(0, words);
         },
         "compile() was already called"},
        {"compiling twice",
         [](qor::VuTranslator& t) {
             t.compile("x86-64-v3", 1);
             t.compile("x86-64-v3", 1);
         },
         "the microcode translator was already compiled"},
        {"the JIT after compiling",
         [](qor::VuTranslator& t) {
             t.compile("x86-64-v3", 1);
             t.jit();
         },
         "the microcode translator was already compiled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto translator = qor::bench::package_vu_translator();
        try {
            c.steps(*translator);
            ADD_FAILURE() << "no failure";
        } catch (const qor::Error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

} // namespace
