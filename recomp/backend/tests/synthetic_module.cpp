/*
 * Builds LLVM modules of pseudo-random code for tests, where the same seed gives the same steps.
 * Each generated function keeps its state in the context block between steps: an Emitter step
 * loads registers from it, works on words and stores the result back. Steps are grouped in loops
 * of 24, and each loop end charges a budget held in the context. Every path of a synthetic
 * function leaves through one shared exit block, which writes the pc word. Further helpers add
 * functions that only call another, or make a module fail at verification or at assembly.
 */
#include "recomp/backend/tests/synthetic_module.h"

#include "recomp/backend/code_library_symbols.h"

#include <llvm/IR/IRBuilder.h>

#include <fmt/format.h>

#include <random>

namespace qor::testing {

namespace {

// Slots are 16 bytes apart, but the code here reads and writes only the low 8 bytes of one.
// Register 2 lies at byte 48.
constexpr std::uint32_t gpr_offset(unsigned n) {
    return 16 + 16 * n;
}
constexpr std::uint32_t budget_offset = 12;
// Guest RAM is 32 MiB; the fast path must not touch host memory at or beyond this offset.
constexpr std::uint32_t ram_bound = 0x2000000;

// Returns the function of that name, or declares it with the four pointers of GeneratedFunction. A
// name first declared as a callee can so be given its body later, and calls emitted before still
// point to it.
llvm::Function *declare_generated(llvm::Module &module, const std::string &name) {
    if (llvm::Function *existing = module.getFunction(name))
        return existing;
    llvm::LLVMContext &c = module.getContext();
    llvm::Type *ptr = llvm::PointerType::getUnqual(c);
    auto *type = llvm::FunctionType::get(llvm::Type::getVoidTy(c), {ptr, ptr, ptr, ptr}, false);
    llvm::Function *f = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, name, module);
    // Tells the optimizer that the context overlaps no memory reached through the other pointers,
    // so a store to guest RAM does not force registers to be loaded again.
    f->addParamAttr(0, llvm::Attribute::NoAlias);
    mark_generated_function(*f);
    return f;
}

// Emits the steps of one synthetic function; every value lives in the context, as in translated code.
class Emitter {
public:
    // The function must have no body yet, since the entry and exit blocks are appended here. The
    // exit exists before any step is emitted because the budget checks branch to it.
    Emitter(llvm::Function &f, std::uint32_t seed)
        : f_(f), b_(f.getContext()), rng_(seed), i64_(b_.getInt64Ty()), i32_(b_.getInt32Ty()) {
        b_.SetInsertPoint(llvm::BasicBlock::Create(f.getContext(), "entry", &f));
        ctx_ = f.getArg(0);
        ram_ = f.getArg(1);
        callbacks_ = f.getArg(3);
        done_ = llvm::BasicBlock::Create(f.getContext(), "done", &f);
    }

    // Emits the steps in groups of 24, each group a loop. With 50 steps, loops start at 0, 24 and
    // 48 and branch back after 23 and 47; the last two steps run straight to the exit.
    void run(unsigned instructions, std::uint32_t tag) {
        llvm::BasicBlock *loop_head = nullptr;
        for (unsigned i = 0; i < instructions; ++i) {
            if (i % 24 == 0) {
                // A loop needs a block of its own even at step 0, since LLVM allows no branch back
                // to the entry block.
                loop_head = new_block("L");
                b_.CreateBr(loop_head);
                b_.SetInsertPoint(loop_head);
            }
            // Of eight equally likely draws, three give arithmetic, two a load, one a store, one a
            // forward branch and one nothing. The empty step still counts towards the 24.
            switch (pick(8)) {
            case 0:
            case 1:
            case 2:
                alu();
                break;
            case 3:
            case 4:
                load();
                break;
            case 5:
                store();
                break;
            case 6:
                forward_branch();
                break;
            case 7:
                break;
            }
            if (i % 24 == 23)
                backward_branch(loop_head);
        }
        b_.CreateBr(done_);
        b_.SetInsertPoint(done_);
        // An exhausted budget comes here too, so the pc word is set however the loops end. Tag
        // 0x00100000 leaves 0xA5B5A5A5.
        b_.CreateStore(b_.getInt32(pc_after(tag)), ctx_);
        b_.CreateRetVoid();
    }

private:
    // Draws from 0 to n - 1, so n must be at least 1. How the distribution maps engine output is
    // up to the standard library, so a seed may give other code with another library.
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
    // Yields 1 to 31, so register 0 is neither read nor written.
    unsigned reg() { return 1 + pick(31); }
    llvm::BasicBlock *new_block(const char *name) {
        // Inserting before the exit block keeps that block last in the function.
        return llvm::BasicBlock::Create(f_.getContext(), name, &f_, done_);
    }
    llvm::Value *at(std::uint32_t offset) {
        return b_.CreateConstInBoundsGEP1_32(b_.getInt8Ty(), ctx_, offset);
    }
    llvm::Value *read_gpr(unsigned n) { return b_.CreateLoad(i64_, at(gpr_offset(n))); }
    void write_gpr(unsigned n, llvm::Value *v) { b_.CreateStore(v, at(gpr_offset(n))); }

    // Works on the low words and stores the sign extension of the result: 0x7FFFFFFF + 1 wraps and
    // is stored as 0xFFFFFFFF80000000. The second operand is a register or an immediate of at most
    // 0xFFFF.
    void alu() {
        llvm::Value *a = read_gpr(reg());
        llvm::Value *c = pick(2) ? read_gpr(reg()) : b_.getInt64(pick(0x10000));
        static constexpr llvm::Instruction::BinaryOps ops[] = {llvm::Instruction::Add, llvm::Instruction::Sub,
                                                               llvm::Instruction::Xor, llvm::Instruction::And,
                                                               llvm::Instruction::Or};
        llvm::Value *r =
            b_.CreateBinOp(ops[pick(std::size(ops))], b_.CreateTrunc(a, i32_), b_.CreateTrunc(c, i32_));
        write_gpr(reg(), b_.CreateSExt(r, i64_));
    }

    // The guest address of rs + immediate, and whether it lies in RAM.
    std::pair<llvm::Value *, llvm::Value *> address() {
        // The immediate is a multiple of 4, at most 0x7FFC.
        llvm::Value *a = b_.CreateAdd(b_.CreateTrunc(read_gpr(reg()), i32_), b_.getInt32(pick(0x8000) & ~3u));
        // Drops the top three address bits, so 0x80001000 and 0x00001000 reach the same RAM. The
        // unmasked address is what gets returned, and the slow path passes that one on.
        llvm::Value *masked = b_.CreateAnd(a, 0x1FFFFFFF);
        // Stopping 8 bytes early keeps a whole access inside RAM: the last address accepted is
        // 0x1FFFFF7, and its four bytes end at 0x1FFFFFA.
        return {a, b_.CreateICmpULT(masked, b_.getInt32(ram_bound - 8))};
    }
    // Loads an 8-byte function pointer from the table. Both callers do this inside the slow block,
    // so the fast path never reads the table.
    llvm::Value *callback(unsigned slot) {
        return b_.CreateLoad(b_.getPtrTy(),
                             b_.CreateConstInBoundsGEP1_32(b_.getInt8Ty(), callbacks_, 8 * slot));
    }

    // The fast path into guest RAM and the callback slow path of one access, joined again; the
    // result is the loaded value, or null for a store.
    template <typename Fast, typename Slow> llvm::Value *guest_access(Fast fast_path, Slow slow_path) {
        // Both paths must emit straight-line code: the phi below names the fast and slow blocks as
        // its predecessors, which would be wrong if a path ended in another block.
        auto [a, in_ram] = address();
        llvm::BasicBlock *fast = new_block("fast");
        llvm::BasicBlock *slow = new_block("slow");
        llvm::BasicBlock *join = new_block("join");
        b_.CreateCondBr(in_ram, fast, slow);
        b_.SetInsertPoint(fast);
        llvm::Value *fast_value =
            fast_path(b_.CreateGEP(b_.getInt8Ty(), ram_, b_.CreateZExt(b_.CreateAnd(a, 0x1FFFFFFF), i64_)));
        b_.CreateBr(join);
        b_.SetInsertPoint(slow);
        llvm::Value *slow_value = slow_path(a);
        b_.CreateBr(join);
        b_.SetInsertPoint(join);
        if (!fast_value)
            return nullptr;
        llvm::PHINode *value = b_.CreatePHI(fast_value->getType(), 2);
        value->addIncoming(fast_value, fast);
        value->addIncoming(slow_value, slow);
        return value;
    }

    void load() {
        auto *read_type = llvm::FunctionType::get(i64_, {b_.getPtrTy(), i32_, i32_}, false);
        llvm::Value *value = guest_access(
            [&](llvm::Value *host) { return b_.CreateLoad(i32_, host); },
            [&](llvm::Value *a) {
                // The callback returns 64 bits; cutting them to a word gives both phi inputs the
                // same type.
                return b_.CreateTrunc(b_.CreateCall(read_type, callback(0), {ctx_, a, b_.getInt32(4)}), i32_);
            });
        write_gpr(reg(), b_.CreateSExt(value, i64_));
    }

    void store() {
        // Read before the paths split, so that the value dominates its uses in both blocks.
        llvm::Value *value = b_.CreateTrunc(read_gpr(reg()), i32_);
        auto *write_type = llvm::FunctionType::get(b_.getVoidTy(), {b_.getPtrTy(), i32_, i64_, i32_}, false);
        guest_access(
            [&](llvm::Value *host) -> llvm::Value * {
                b_.CreateStore(value, host);
                return nullptr;
            },
            [&](llvm::Value *a) -> llvm::Value * {
                b_.CreateCall(write_type, callback(1), {ctx_, a, b_.CreateZExt(value, i64_), b_.getInt32(4)});
                return nullptr;
            });
    }

    // Equal registers, compared in all 64 bits, skip one extra arithmetic operation. That
    // operation is not counted as a step.
    void forward_branch() {
        llvm::Value *taken = b_.CreateICmpEQ(read_gpr(reg()), read_gpr(reg()));
        llvm::BasicBlock *skipped = new_block("skipped");
        llvm::BasicBlock *next = new_block("next");
        b_.CreateCondBr(taken, next, skipped);
        b_.SetInsertPoint(skipped);
        alu();
        b_.CreateBr(next);
        b_.SetInsertPoint(next);
    }

    // Charges the budget; an exhausted budget leaves the function.
    void backward_branch(llvm::BasicBlock *head) {
        llvm::Value *budget = b_.CreateSub(b_.CreateLoad(i32_, at(budget_offset)), b_.getInt32(24));
        // Stored before the branch, so the caller sees what is left even when the function leaves
        // here: a budget of 10 ends as -14.
        b_.CreateStore(budget, at(budget_offset));
        llvm::BasicBlock *again = new_block("again");
        llvm::BasicBlock *next = new_block("next");
        // The compare is signed because the budget may fall below zero. A budget of 24 reaches 0
        // and leaves, while 25 goes on with 1.
        b_.CreateCondBr(b_.CreateICmpSGT(budget, b_.getInt32(0)), again, done_);
        b_.SetInsertPoint(again);
        // The tested register may never become zero, so it is the budget that bounds the loop:
        // starting from 240, the tenth charge leaves the function.
        b_.CreateCondBr(b_.CreateICmpNE(read_gpr(reg()), b_.getInt64(0)), head, next);
        b_.SetInsertPoint(next);
    }

    llvm::Function &f_;
    // Must stay declared before the two types, whose initializers ask the builder for them.
    llvm::IRBuilder<> b_;
    // All random choices share this engine, so one draw more or less shifts every later choice of
    // a seed.
    std::mt19937 rng_;
    llvm::Type *i64_;
    llvm::Type *i32_;
    llvm::Value *ctx_ = nullptr;
    llvm::Value *ram_ = nullptr;
    llvm::Value *callbacks_ = nullptr;
    llvm::BasicBlock *done_ = nullptr;
};

} // namespace

SyntheticModule make_empty_module(const std::string &name) {
    SyntheticModule m;
    // The module refers to its context, so the context is made first. It lives on the heap, so
    // moving the struct leaves that reference valid, and the member order destroys the module
    // before it.
    m.context = std::make_unique<llvm::LLVMContext>();
    m.module = std::make_unique<llvm::Module>(name, *m.context);
    return m;
}

void define_synthetic_function(llvm::Module &module, const std::string &name, std::uint32_t tag,
                               unsigned instructions, std::uint32_t seed) {
    Emitter(*declare_generated(module, name), seed).run(instructions, tag);
}

void define_calling_function(llvm::Module &module, const std::string &name, const std::string &callee) {
    llvm::Function *f = declare_generated(module, name);
    llvm::Function *target = declare_generated(module, callee);
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(module.getContext(), "entry", f));
    // Hands its own four arguments on unchanged, so the callee works on the same context and RAM.
    b.CreateCall(target, {f->getArg(0), f->getArg(1), f->getArg(2), f->getArg(3)});
    b.CreateRetVoid();
}

void break_module(llvm::Module &module) {
    llvm::Function *f = declare_generated(module, "broken");
    llvm::BasicBlock::Create(module.getContext(), "entry", f); // a block without a terminator
}

void add_bad_assembly(llvm::Module &module) {
    // The IR verifier does not parse this text, so the module still verifies; the failure comes
    // only when the assembly is processed.
    module.appendModuleInlineAsm("\tnot_an_instruction %rax\n");
}

SyntheticModule make_function_module(const std::string &name, const std::vector<std::uint32_t> &addresses,
                                     unsigned instructions) {
    SyntheticModule m = make_empty_module(name);
    // The address serves as symbol, tag and seed at once, so a test can tell from the pc word
    // which function ran. Addresses must differ, because a repeated one would yield a function
    // that already has a body.
    for (std::uint32_t address : addresses)
        define_synthetic_function(*m.module, fn_symbol(address), address, instructions, address);
    return m;
}

std::string fn_symbol(std::uint32_t address) {
    // Pads to eight uppercase digits: 0x1A2B becomes fn_00001A2B.
    return fmt::format("fn_{:08X}", address);
}

} // namespace qor::testing
