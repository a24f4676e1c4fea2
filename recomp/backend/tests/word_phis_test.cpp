// The i64 phis that WordPhiPass narrows and those it must leave: a loop-carried register whose every
// value is a sign-extended word (through a second phi, from constants in the word range, from an
// undefined value) becomes an i32 phi; a web that reaches a doubleword of any other kind keeps its
// 64-bit phis, all of them.
#include "recomp/backend/word_phis.h"

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

// A loop carrying %p from the entry value %start round to the sign extension of its word plus one,
// or to %other on a second way, through a join; the doubleword is compared and returned.
std::string carried_loop(const std::string& start, const std::string& other) {
    return R"(
define i64 @f(i32 %a, i64 %w, i1 %c) {
entry:
  %s = sext i32 %a to i64
  %z = zext i32 %a to i64
  br label %loop
loop:
  %p = phi i64 [ )" +
           start + R"(, %entry ], [ %q, %join ]
  %low = trunc i64 %p to i32
  %add = add i32 %low, 1
  %next = sext i32 %add to i64
  br i1 %c, label %side, label %join
side:
  br label %join
join:
  %q = phi i64 [ %next, %loop ], [ )" +
           other + R"(, %side ]
  %done = icmp eq i64 %q, %w
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %q
}
)";
}

unsigned wide_phis_after_the_pass(const std::string& text) {
    llvm::LLVMContext context;
    llvm::SMDiagnostic error;
    std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
    EXPECT_TRUE(module) << error.getMessage().str();
    if (!module)
        return ~0u;
    llvm::Function& function = *module->getFunction("f");
    llvm::FunctionAnalysisManager analyses;
    qor::WordPhiPass().run(function, analyses);
    EXPECT_FALSE(llvm::verifyFunction(function, &llvm::errs()));
    unsigned wide = 0;
    for (llvm::BasicBlock& block : function)
        for (llvm::PHINode& phi : block.phis())
            wide += phi.getType()->isIntegerTy(64);
    return wide;
}

TEST(WordPhiPassTest, NarrowsOnlyWebsOfSignExtendedWords) {
    struct Case {
        const char* name;
        std::string start, other;
        unsigned wide; // i64 phis left
    };
    const Case cases[] = {
        {"sign extensions through both phis", "%s", "%s", 0},
        {"constants in the word range", "-1", "2147483647", 0},
        {"an undefined start", "undef", "%s", 0},
        {"a doubleword at the entry", "%w", "%s", 2},
        {"a doubleword on the second phi's way", "%s", "%w", 2},
        {"a constant beyond the word range", "4294967296", "%s", 2},
        {"a zero-extended word", "%s", "%z", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wide_phis_after_the_pass(carried_loop(c.start, c.other)), c.wide);
    }
}

// A pointer that an inner loop carries and extends for every access becomes an i64 phi, extended where
// its values are made; the outer loop's pointer, carried through several blocks, stays as it is.
TEST(ZeroExtendedPhiPassTest, WidensTheAddressesThatInnerLoopsCarry) {
    const char* text = R"(
define void @f(ptr %ram, i32 %start, i32 %n) {
entry:
  br label %outer
outer:
  %o = phi i32 [ %start, %entry ], [ %o.next, %outer.latch ]
  %ow = zext i32 %o to i64
  %op = getelementptr i8, ptr %ram, i64 %ow
  store i8 0, ptr %op
  br label %inner
inner:
  %p = phi i32 [ %o, %outer ], [ %p.next, %inner ]
  %pw = zext i32 %p to i64
  %pp = getelementptr i8, ptr %ram, i64 %pw
  store i8 1, ptr %pp
  %p.next = add i32 %p, 1
  %done = icmp eq i32 %p.next, %n
  br i1 %done, label %outer.latch, label %inner
outer.latch:
  %o.next = add i32 %o, 16
  %all = icmp eq i32 %o.next, %n
  br i1 %all, label %exit, label %outer
exit:
  ret void
}
)";
    llvm::LLVMContext context;
    llvm::SMDiagnostic error;
    std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
    ASSERT_TRUE(module) << error.getMessage().str();
    llvm::Function& function = *module->getFunction("f");
    llvm::FunctionAnalysisManager analyses;
    llvm::PassBuilder().registerFunctionAnalyses(analyses);
    qor::ZeroExtendedPhiPass().run(function, analyses);
    ASSERT_FALSE(llvm::verifyFunction(function, &llvm::errs()));

    std::map<std::string, std::string> phis; // block: the types of its phis
    unsigned extended_phis = 0;
    for (llvm::BasicBlock& block : function) {
        for (llvm::PHINode& phi : block.phis())
            phis[block.getName().str()] += phi.getType()->isIntegerTy(64) ? "i64" : "i32";
        for (llvm::Instruction& instruction : block)
            if (llvm::isa<llvm::ZExtInst>(instruction) && llvm::isa<llvm::PHINode>(instruction.getOperand(0)))
                ++extended_phis;
    }
    const std::map<std::string, std::string> expected = {{"outer", "i32"}, {"inner", "i64"}};
    EXPECT_EQ(phis, expected);
    EXPECT_EQ(extended_phis, 2u); // the outer pointer's own extension, and its extension into the inner loop
    // The value carried round the inner loop is extended in the block that makes it.
    llvm::BasicBlock& inner = *std::find_if(function.begin(), function.end(),
                                            [](const llvm::BasicBlock& b) { return b.getName() == "inner"; });
    auto* carried = llvm::cast<llvm::Instruction>(
        llvm::cast<llvm::PHINode>(inner.front()).getIncomingValueForBlock(&inner));
    EXPECT_TRUE(llvm::isa<llvm::ZExtInst>(carried));
    EXPECT_EQ(carried->getParent(), &inner);
}

} // namespace
