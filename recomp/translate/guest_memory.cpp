// Guest loads and stores: the scratchpad and RAM fast paths, and the hardware slow path through the
// runtime's callbacks.
#include "recomp/translate/function_translator.h"

#include "common/abi/callbacks.h"

#include <llvm/IR/MDBuilder.h>

namespace qor {

namespace {

constexpr std::uint32_t scratchpad_base = 0x70000000;
constexpr std::uint32_t scratchpad_select = 0xFFFFC000; // 16 KiB
constexpr std::uint32_t scratchpad_offset = 0x3FFF;
// 0x30100000-0x31FFFFFF reach RAM from 0x00100000 (the uncached accelerated view); every other
// address loses its top three bits (the kernel segments).
constexpr std::uint32_t mirror_start = 0x30100000;
constexpr std::uint32_t mirror_size = 0x01F00000;
constexpr std::uint32_t mirror_base = 0x30000000;
constexpr std::uint32_t physical_mask = 0x1FFFFFFF;

} // namespace

struct FunctionTranslator::Paths {
    llvm::BasicBlock* scratchpad; // the insertion point ends in each block with its host address ready
    llvm::Value* scratchpad_host;
    llvm::BasicBlock* ram;
    llvm::Value* ram_host;
    llvm::BasicBlock* slow; // hardware registers and unmapped addresses
    llvm::BasicBlock* join;
};

// Two tests on the way to memory: the scratchpad by its address bits, then the physical address
// against the RAM bound. The slow path is marked cold so that it is laid out of line. Registers
// stay in host registers across the three paths: the hardware callbacks never read or write them.
FunctionTranslator::Paths FunctionTranslator::map_address(llvm::Value* address, unsigned n) {
    Paths paths{};
    paths.scratchpad = llvm::BasicBlock::Create(context_, "", function_);
    llvm::BasicBlock* mapped = llvm::BasicBlock::Create(context_, "", function_);
    paths.ram = llvm::BasicBlock::Create(context_, "", function_);
    paths.slow = llvm::BasicBlock::Create(context_, "", function_);
    paths.join = llvm::BasicBlock::Create(context_, "", function_);

    llvm::Value* in_scratchpad =
        builder_.CreateICmpEQ(builder_.CreateAnd(address, scratchpad_select), const_i32(scratchpad_base));
    builder_.CreateCondBr(in_scratchpad, paths.scratchpad, mapped);

    builder_.SetInsertPoint(paths.scratchpad);
    llvm::Value* offset = builder_.CreateZExt(builder_.CreateAnd(address, scratchpad_offset), i64_);
    paths.scratchpad_host = builder_.CreateInBoundsGEP(builder_.getInt8Ty(), scratchpad_arg_, offset);

    builder_.SetInsertPoint(mapped);
    llvm::Value* in_mirror =
        builder_.CreateICmpULT(builder_.CreateSub(address, const_i32(mirror_start)), const_i32(mirror_size));
    llvm::Value* physical =
        builder_.CreateSelect(in_mirror, builder_.CreateSub(address, const_i32(mirror_base)),
                              builder_.CreateAnd(address, physical_mask));
    llvm::Value* in_ram =
        ram_bound_ >= n ? builder_.CreateICmpULE(physical, const_i32(ram_bound_ - n)) : builder_.getFalse();
    llvm::MDBuilder md(context_);
    builder_.CreateCondBr(in_ram, paths.ram, paths.slow, md.createLikelyBranchWeights());

    builder_.SetInsertPoint(paths.ram);
    paths.ram_host =
        builder_.CreateInBoundsGEP(builder_.getInt8Ty(), ram_arg_, builder_.CreateZExt(physical, i64_));
    return paths;
}

llvm::Value* FunctionTranslator::emit_load(llvm::Value* address, unsigned n) {
    llvm::Type* type = builder_.getIntNTy(8 * n);
    Paths paths = map_address(address, n);

    builder_.SetInsertPoint(paths.scratchpad);
    llvm::LoadInst* from_scratchpad = builder_.CreateAlignedLoad(type, paths.scratchpad_host, llvm::Align(1));
    tag_guest_memory(from_scratchpad);
    builder_.CreateBr(paths.join);

    builder_.SetInsertPoint(paths.ram);
    llvm::LoadInst* from_ram = builder_.CreateAlignedLoad(type, paths.ram_host, llvm::Align(1));
    tag_guest_memory(from_ram);
    builder_.CreateBr(paths.join);

    builder_.SetInsertPoint(paths.slow);
    auto* hw_read_type = llvm::FunctionType::get(i64_, {builder_.getPtrTy(), i32_, i32_}, false);
    llvm::CallInst* read =
        builder_.CreateCall(hw_read_type, callback_slot(hw_read_slot), {context_arg_, address, const_i32(n)});
    read->setDoesNotThrow();
    read->addFnAttr(llvm::Attribute::Cold);
    llvm::Value* from_hardware = builder_.CreateTrunc(read, type);
    builder_.CreateBr(paths.join);

    builder_.SetInsertPoint(paths.join);
    llvm::PHINode* value = builder_.CreatePHI(type, 3);
    value->addIncoming(from_scratchpad, paths.scratchpad);
    value->addIncoming(from_ram, paths.ram);
    value->addIncoming(from_hardware, paths.slow);
    return value;
}

void FunctionTranslator::emit_store(llvm::Value* address, llvm::Value* value, unsigned n,
                                    std::uint32_t next_address, bool in_delay_slot) {
    Paths paths = map_address(address, n);

    builder_.SetInsertPoint(paths.scratchpad);
    tag_guest_memory(builder_.CreateAlignedStore(value, paths.scratchpad_host, llvm::Align(1)));
    builder_.CreateBr(paths.join);

    builder_.SetInsertPoint(paths.ram);
    tag_guest_memory(builder_.CreateAlignedStore(value, paths.ram_host, llvm::Align(1)));
    builder_.CreateBr(paths.join);

    builder_.SetInsertPoint(paths.slow);
    auto* hw_write_type =
        llvm::FunctionType::get(builder_.getVoidTy(), {builder_.getPtrTy(), i32_, i64_, i32_}, false);
    llvm::CallInst* write =
        builder_.CreateCall(hw_write_type, callback_slot(hw_write_slot),
                            {context_arg_, address, builder_.CreateZExt(value, i64_), const_i32(n)});
    write->setDoesNotThrow();
    write->addFnAttr(llvm::Attribute::Cold);
    // The exit request is honoured after a hardware store, at the next instruction. The runtime never
    // sets the word today, so the test never fires; it stays so that the runtime can ask for an exit
    // without a new code library. A store in a delay slot cannot leave: its branch has not run yet.
    if (!in_delay_slot && is_reached(next_address)) {
        llvm::BasicBlock* leave = llvm::BasicBlock::Create(context_, "", function_);
        llvm::Value* requested = builder_.CreateICmpNE(load_context(i32_, config_.exit_word), const_i32(0));
        builder_.CreateCondBr(requested, leave, paths.join);
        builder_.SetInsertPoint(leave);
        // The join goes on with the block's words as they were before this side path left.
        std::vector<ContextWords::Word> words = words_.block_words();
        return_to(const_i32(next_address));
        words_.set_block_words(std::move(words));
    } else {
        builder_.CreateBr(paths.join);
    }

    builder_.SetInsertPoint(paths.join);
}

llvm::Value* FunctionTranslator::load_sized(llvm::Value* address, unsigned n) {
    return emit_load(address, n);
}

void FunctionTranslator::store_sized(llvm::Value* address, llvm::Value* value, unsigned n,
                                     std::uint32_t next_address, bool in_delay_slot) {
    emit_store(address, value, n, next_address, in_delay_slot);
}

// Both halves are read before either is written, so a destination that feeds the address is safe.
std::pair<llvm::Value*, llvm::Value*> FunctionTranslator::load_quadword(llvm::Value* address) {
    llvm::Value* base = builder_.CreateAnd(address, ~std::uint32_t{15});
    llvm::Value* low = emit_load(base, 8);
    return {low, emit_load(builder_.CreateAdd(base, const_i32(8)), 8)};
}

void FunctionTranslator::load128(llvm::Value* address, std::uint32_t context_offset) {
    auto [low, high] = load_quadword(address);
    store_context(low, context_offset);
    store_context(high, context_offset + 8);
}

void FunctionTranslator::load128(llvm::Value* address, GprIndex gpr) {
    // A load into r0 emits nothing at all, so a hardware register read into r0 has no effect: the
    // runtime never sees the read.
    if (gpr.n == 0)
        return;
    auto [low, high] = load_quadword(address);
    write_gpr(gpr.n, low);
    write_gpr_hi(gpr.n, high);
}

void FunctionTranslator::store128(llvm::Value* address, llvm::Value* low, llvm::Value* high,
                                  std::uint32_t next_address, bool in_delay_slot) {
    llvm::Value* base = builder_.CreateAnd(address, ~std::uint32_t{15});
    // Only the second half may leave on an exit request, so the quadword is never half written.
    emit_store(base, low, 8, next_address, true);
    emit_store(builder_.CreateAdd(base, const_i32(8)), high, 8, next_address, in_delay_slot);
}

} // namespace qor
