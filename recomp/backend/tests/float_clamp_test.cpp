// The float clamp as the pipelines leave it, on shapes of phis that translated code makes: a switch
// with several edges from one block into the same join, and a loop whose float phi takes the bits of
// an i32 phi that takes itself on the back edge. Each function is compiled at every effort and run.
#include "recomp/backend/float_clamp.h"

#include "recomp/backend/compile_modules.h"
#include "recomp/backend/in_process_code.h"
#include "recomp/backend/target_machine.h"
#include "recomp/backend/tests/synthetic_module.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Clamped = std::uint32_t (*)(std::uint32_t select, std::uint32_t a, std::uint32_t b);

constexpr std::uint32_t fmax = 0x7F7FFFFF, negative_fmax = 0xFF7FFFFF;

llvm::Function* declare(llvm::Module& module, const char* name) {
    llvm::Type* i32 = llvm::Type::getInt32Ty(module.getContext());
    auto* type = llvm::FunctionType::get(i32, {i32, i32, i32}, false);
    return llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, name, module);
}

// switch select: 0 and 1 reach the join straight from the entry (two edges, one block), anything
// else through another block; the join clamps a or b.
void define_switch(llvm::Module& module) {
    llvm::Function* function = declare(module, "switch_join");
    llvm::LLVMContext& context = module.getContext();
    auto* entry = llvm::BasicBlock::Create(context, "entry", function);
    auto* other = llvm::BasicBlock::Create(context, "other", function);
    auto* join = llvm::BasicBlock::Create(context, "join", function);
    llvm::IRBuilder<> b(entry);
    llvm::SwitchInst* cases = b.CreateSwitch(function->getArg(0), other, 2);
    cases->addCase(b.getInt32(0), join);
    cases->addCase(b.getInt32(1), join);
    b.SetInsertPoint(other);
    b.CreateBr(join);
    b.SetInsertPoint(join);
    llvm::PHINode* bits = b.CreatePHI(b.getInt32Ty(), 3);
    bits->addIncoming(function->getArg(1), entry);
    bits->addIncoming(function->getArg(1), entry);
    bits->addIncoming(function->getArg(2), other);
    llvm::Value* clamped = b.CreateCall(qor::float_clamp_function(module), {bits});
    b.CreateRet(b.CreateBitCast(clamped, b.getInt32Ty()));
}

// `select` passes of a loop: the first clamps b, later ones the bits of a, carried by an i32 phi
// that is its own value on the back edge.
void define_loop(llvm::Module& module) {
    llvm::Function* function = declare(module, "carried_loop");
    llvm::LLVMContext& context = module.getContext();
    auto* entry = llvm::BasicBlock::Create(context, "entry", function);
    auto* loop = llvm::BasicBlock::Create(context, "loop", function);
    auto* exit = llvm::BasicBlock::Create(context, "exit", function);
    llvm::IRBuilder<> b(entry);
    llvm::Value* first = b.CreateBitCast(function->getArg(2), b.getFloatTy());
    b.CreateBr(loop);
    b.SetInsertPoint(loop);
    llvm::PHINode* count = b.CreatePHI(b.getInt32Ty(), 2);
    llvm::PHINode* carried = b.CreatePHI(b.getInt32Ty(), 2);
    llvm::PHINode* value = b.CreatePHI(b.getFloatTy(), 2);
    llvm::Value* clamped =
        b.CreateCall(qor::float_clamp_function(module), {b.CreateBitCast(value, b.getInt32Ty())});
    llvm::Value* next = b.CreateBitCast(carried, b.getFloatTy());
    llvm::Value* left = b.CreateSub(count, b.getInt32(1));
    b.CreateCondBr(b.CreateICmpEQ(left, b.getInt32(0)), exit, loop);
    count->addIncoming(function->getArg(0), entry);
    count->addIncoming(left, loop);
    carried->addIncoming(function->getArg(1), entry);
    carried->addIncoming(carried, loop);
    value->addIncoming(first, entry);
    value->addIncoming(next, loop);
    b.SetInsertPoint(exit);
    b.CreateRet(b.CreateBitCast(clamped, b.getInt32Ty()));
}

TEST(FloatClamp, PhisWithRepeatedEdgesAndSelfLoopsClampEveryIncomingValue) {
    struct Case {
        const char* function;
        std::uint32_t select, a, b;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"switch_join", 0, 0x7F800000, 0, fmax},
        {"switch_join", 1, 0xFFC00000, 0, negative_fmax},
        {"switch_join", 2, 0, 0x00000001, 0x00000001}, // a denormal stays
        {"switch_join", 2, 0, 0x7F800001, fmax},
        {"carried_loop", 1, 0x3F800000, 0x7F800001, fmax},
        {"carried_loop", 2, 0xFF800000, 0x3F800000, negative_fmax},
        {"carried_loop", 3, 0x3F800000, 0x7F800000, 0x3F800000},
    };
    for (qor::CompileEffort effort :
         {qor::CompileEffort::light, qor::CompileEffort::cold, qor::CompileEffort::full}) {
        // What the pipeline leaves is valid IR: one value per predecessor in every phi.
        qor::testing::SyntheticModule optimized = qor::testing::make_empty_module("optimized");
        define_switch(*optimized.module);
        define_loop(*optimized.module);
        std::unique_ptr<llvm::TargetMachine> machine = qor::make_target_machine("x86-64-v3", effort);
        optimized.module->setDataLayout(machine->createDataLayout());
        qor::optimize_module(*optimized.module, *machine, effort);
        std::string problems;
        llvm::raw_string_ostream out(problems);
        EXPECT_FALSE(llvm::verifyModule(*optimized.module, &out)) << problems;

        qor::testing::SyntheticModule m = qor::testing::make_empty_module("clamps");
        define_switch(*m.module);
        define_loop(*m.module);
        qor::InProcessCode code;
        code.add_objects(qor::compile_modules({m.module.get()}, "", 1, effort));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.function << " effort " << static_cast<int>(effort) << " select " << c.select
                         << " a " << std::hex << c.a << " b " << c.b);
            auto function = reinterpret_cast<Clamped>(code.lookup(c.function));
            EXPECT_EQ(function(c.select, c.a, c.b), c.expected);
        }
    }
}

} // namespace
