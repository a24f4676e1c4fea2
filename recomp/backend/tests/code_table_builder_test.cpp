/*
 * Builds small code tables with qor::CodeTableBuilder and checks the LLVM IR that comes out,
 * without compiling or running it. Each builder test goes through build(), which emits the images,
 * then the two address lists, then the table that ties them together, and returns the module along
 * with the context it lives in. The tests then find globals by name and read struct fields by
 * operand number, so they depend on both the builder's names and its field order. One further test
 * checks the symbol marking on functions made by hand.
 */
#include "recomp/backend/code_table_builder.h"

#include "recomp/backend/code_library_symbols.h"

#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <gtest/gtest.h>

namespace {

using qor::AddressSymbol;

struct Table {
    // Declared before the module so that it is destroyed after it: a module must not outlive its
    // context.
    std::unique_ptr<llvm::LLVMContext> context = std::make_unique<llvm::LLVMContext>();
    std::unique_ptr<llvm::Module> module;

    // The casts assert if the global is missing its struct initializer. Operand numbers used on
    // the result are positions in the table's struct, so adding or moving a field shifts them in
    // the tests.
    llvm::ConstantStruct* value() const {
        return llvm::cast<llvm::ConstantStruct>(module->getNamedGlobal("qor_code_table")->getInitializer());
    }
    std::string text() const {
        std::string s;
        llvm::raw_string_ostream out(s);
        module->print(out, nullptr);
        return s;
    }
};

struct ImageSpec {
    std::vector<std::uint32_t> words, starts;
    std::vector<AddressSymbol> entries;
};

// Image i gets 0x100 * i as its first argument and i as its index, so the second image is made
// with 0x100, the name vu_image_1 and index 1.
Table build(std::string_view cpu, const std::vector<AddressSymbol>& functions,
            const std::vector<AddressSymbol>& entries, const std::vector<ImageSpec>& images) {
    Table t;
    qor::CodeTableBuilder b(*t.context);
    std::vector<llvm::Constant*> records;
    for (std::size_t i = 0; i < images.size(); ++i)
        records.push_back(b.emit_vu_image(0x100 * i, images[i].words, "vu_image_" + std::to_string(i),
                                          images[i].starts, images[i].entries, i));
    llvm::Constant* e = b.emit_entries(entries, "entries");
    llvm::Constant* f = b.emit_entries(functions, "functions");
    // The counts travel apart from the arrays and come from the same vectors, so count and array
    // agree even for an empty list.
    b.emit_table(qor::Digest{}, 0x1234, cpu, static_cast<std::uint32_t>(functions.size()), f,
                 static_cast<std::uint32_t>(entries.size()), e, records);
    t.module = b.take_module();
    return t;
}

// The field is sixteen bytes with the last one kept zero. The sixteen characters of
// "sixteen-chars-xy" therefore lose their y, while the fifteen of "fifteen-chars-x" fit whole.
TEST(CodeTableBuilder, CpuNameKeepsFifteenCharactersAndAZero) {
    struct Case {
        std::string cpu, stored;
    };
    const Case cases[] = {
        {"x86-64-v3", "x86-64-v3"},
        {"", ""},
        {"fifteen-chars-x", "fifteen-chars-x"},
        {"sixteen-chars-xy", "sixteen-chars-x"},
        {"twenty-characters-ab", "twenty-characte"},
    };
    for (const Case& c : cases) {
        Table t = build(c.cpu, {{0x100000, "fn_00100000"}}, {}, {});
        // LLVM folds sixteen zero bytes into a zero constant.
        llvm::Constant* field = t.value()->getOperand(4);
        auto* bytes = llvm::dyn_cast<llvm::ConstantDataArray>(field);
        std::string stored = bytes ? bytes->getRawDataValues().str() : std::string(16, '\0');
        EXPECT_TRUE(bytes || llvm::isa<llvm::ConstantAggregateZero>(field)) << c.cpu;
        std::string expected = c.stored;
        // Padding to the full sixteen bytes makes the comparison cover the zeros after the name
        // too, not just its characters.
        expected.resize(16, '\0');
        EXPECT_EQ(stored, expected) << c.cpu;
    }
}

TEST(CodeTableBuilder, EmptyListsMakeNoArrays) {
    Table t = build("x86-64-v3", {}, {}, {});
    for (unsigned operand : {7u, 8u, 11u})
        EXPECT_TRUE(llvm::isa<llvm::ConstantPointerNull>(t.value()->getOperand(operand))) << operand;
    // The first two names are the ones build() passes in; the third is the builder's own.
    for (const char* name : {"functions", "entries", "vu_images"})
        EXPECT_EQ(t.module->getNamedGlobal(name), nullptr) << name;
    EXPECT_NE(t.module->getFunction("qor_dispatch"), nullptr);
}

TEST(CodeTableBuilder, ImageWithoutOtherEntries) {
    Table t = build("x86-64-v3", {}, {}, {{{1, 2, 3}, {0}, {}}});
    EXPECT_NE(t.module->getNamedGlobal("vu_words_0"), nullptr);
    EXPECT_NE(t.module->getNamedGlobal("vu_starts_0"), nullptr);
    EXPECT_EQ(t.module->getNamedGlobal("vu_entries_0"), nullptr);
    EXPECT_NE(t.module->getFunction("vu_image_0"), nullptr);
    auto* images = llvm::cast<llvm::ConstantArray>(t.module->getNamedGlobal("vu_images")->getInitializer());
    auto* record = llvm::cast<llvm::ConstantStruct>(images->getOperand(0));
    // An empty entry list shows up twice in the record: a count of zero here and a null pointer in
    // operand 7.
    EXPECT_EQ(llvm::cast<llvm::ConstantInt>(record->getOperand(5))->getZExtValue(), 0u);
    EXPECT_TRUE(llvm::isa<llvm::ConstantPointerNull>(record->getOperand(7)));
}

TEST(CodeTableBuilder, OnlyTheTableIsVisibleOutsideTheLibrary) {
    // One function, one entry and one image with an entry of its own, so that every kind of array
    // is present for the loops below.
    Table t = build("x86-64-v3", {{0x100000, "fn_00100000"}}, {{0x100008, "fn_00100000"}},
                    {{{1}, {0}, {{8, "vu_entry_0_0008"}}}});
    for (const llvm::GlobalVariable& g : t.module->globals()) {
        if (g.getName() == "qor_code_table")
            EXPECT_EQ(g.getVisibility(), llvm::GlobalValue::DefaultVisibility);
        else
            EXPECT_TRUE(g.hasPrivateLinkage()) << g.getName().str();
        EXPECT_TRUE(g.isConstant()) << g.getName().str();
    }
    // The list holds declarations as well as definitions, so functions the module merely refers to
    // must be hidden too.
    for (const llvm::Function& f : t.module->functions())
        EXPECT_EQ(f.getVisibility(), llvm::GlobalValue::HiddenVisibility) << f.getName().str();
}

// LLVM allows no visibility but the default on a symbol of local linkage; such IR fails its checks.
TEST(CodeLibrarySymbols, LocalSymbolsStayDefaultAndVerify) {
    llvm::LLVMContext context;
    llvm::Module module("m", context);
    auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(context), false);
    for (auto linkage : {llvm::GlobalValue::InternalLinkage, llvm::GlobalValue::ExternalLinkage}) {
        // Both functions ask for the name "f"; LLVM renames the second, so the two stand side by
        // side in one module.
        auto* f = llvm::Function::Create(type, linkage, "f", module);
        // The body is needed because a function of internal linkage without one fails
        // verification.
        llvm::ReturnInst::Create(context, llvm::BasicBlock::Create(context, "", f));
        qor::mark_generated_function(*f);
        EXPECT_TRUE(f->isDSOLocal());
        EXPECT_EQ(f->getVisibility(), f->hasLocalLinkage() ? llvm::GlobalValue::DefaultVisibility
                                                           : llvm::GlobalValue::HiddenVisibility);
    }
    std::string problems;
    llvm::raw_string_ostream out(problems);
    // verifyModule returns true when the module is broken, hence the false expected here.
    EXPECT_FALSE(llvm::verifyModule(module, &out)) << problems;
}

// Each call builds in a fresh context, so output that depended on where objects lie in memory
// could differ between the two texts. The second image has neither starts nor entries, which
// covers the empty case as well.
TEST(CodeTableBuilder, SameTablesGiveTheSameModule) {
    auto make = [] {
        return build("x86-64-v3", {{0x100000, "fn_00100000"}, {0x100040, "fn_00100040"}},
                     {{0x100008, "fn_00100000"}},
                     {{{1, 2}, {0, 8}, {{16, "vu_entry_0_0010"}}}, {{3}, {}, {}}})
            .text();
    };
    EXPECT_EQ(make(), make());
}

} // namespace
