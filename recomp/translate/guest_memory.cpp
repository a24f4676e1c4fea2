// Guest loads and stores: the user segment's RAM inline, and the out-of-line rest (the kernel
// segments, the scratchpad, the mirror view of RAM and the hardware through the runtime's callbacks).
#include "recomp/translate/guest_emitter.h"

#include "common/abi/callbacks.h"
#include "recomp/backend/code_library_symbols.h"

#include <fmt/format.h>
#include <llvm/IR/MDBuilder.h>

#include <algorithm>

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
// RAM never reaches the hardware registers at 0x10000000, so the scratchpad and the mirror view,
// which both lie there once masked, never pass the RAM test.
constexpr std::uint32_t largest_ram_bound = 0x10000000;

// The cold call of every access keeps the caller's registers: the helper saves what it uses, so the
// function's guest registers stay in host registers across its accesses with nothing to spill, and
// the register allocator has no clobbers to split around.
constexpr llvm::CallingConv::ID outside_convention = llvm::CallingConv::PreserveAll;

std::string outside_access_name(bool store, unsigned n) {
    return fmt::format("qor_outside_{}{}", store ? "store" : "load", n);
}

} // namespace

struct GuestEmitter::Paths {
    llvm::BasicBlock* fast; // the insertion point: the user segment's RAM access at host
    llvm::Value* host;
    llvm::BasicBlock* outside; // out of line: every other address
    llvm::BasicBlock* join;
    llvm::Value* wide; // the address zero-extended, for both paths
};

// The accesses that the fast path does not serve, one function per width and direction in each
// module, so that each access carries a single call on its cold side: a load gives the value, a store
// whether the runtime asked for an exit during its hardware write. In the order the inline paths
// used to take them: RAM by the physical address (the kernel segments), the scratchpad by its address
// bits, the mirror view of RAM; any other address goes to the callbacks, with the address as the
// program computed it. Kept out of line, an access is a compare, a branch and the access in the
// function's code: a quarter of the blocks and half the instructions that the code generator would
// otherwise see for every access.
llvm::Function* GuestEmitter::outside_access(bool store, unsigned n) {
    const std::string name = outside_access_name(store, n);
    if (llvm::Function* existing = module_.getFunction(name))
        return existing;
    llvm::Type* type = builder_.getIntNTy(8 * n);
    llvm::Type* ptr = builder_.getPtrTy();
    // The address comes zero-extended, as the function's own access uses it: one register then serves
    // both paths, where an i32 argument of its own cost a copy or two in every loop that accesses memory.
    std::vector<llvm::Type*> params{ptr, ptr, ptr, ptr, i64_};
    if (store)
        params.push_back(type);
    auto* function_type = llvm::FunctionType::get(store ? builder_.getInt1Ty() : type, params, false);
    auto* function = llvm::Function::Create(function_type, llvm::GlobalValue::InternalLinkage, name, module_);
    mark_generated_function(*function);
    function->addFnAttr(llvm::Attribute::NoInline);
    function->addFnAttr(llvm::Attribute::Cold);
    function->setCallingConv(outside_convention);
    llvm::Value* context = function->getArg(0);
    llvm::Value* ram = function->getArg(1);
    llvm::Value* scratchpad = function->getArg(2);
    llvm::Value* callbacks = function->getArg(3);
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(context_, "entry", function));
    llvm::Value* address = b.CreateTrunc(function->getArg(4), i32_);
    const std::uint32_t bound = std::min(ram_bound_, largest_ram_bound);

    // One memory access at host, returned as the function's result.
    auto access = [&](llvm::Value* host) {
        if (store) {
            tag_guest_memory(b.CreateAlignedStore(function->getArg(5), host, llvm::Align(1)));
            b.CreateRet(b.getFalse());
        } else {
            llvm::LoadInst* value = b.CreateAlignedLoad(type, host, llvm::Align(1));
            tag_guest_memory(value);
            b.CreateRet(value);
        }
    };
    auto* kernel_ram = llvm::BasicBlock::Create(context_, "kernel_ram", function);
    auto* not_ram = llvm::BasicBlock::Create(context_, "not_ram", function);
    llvm::Value* physical = b.CreateAnd(address, b.getInt32(physical_mask));
    llvm::Value* in_ram = bound >= n ? b.CreateICmpULE(physical, b.getInt32(bound - n)) : b.getFalse();
    b.CreateCondBr(in_ram, kernel_ram, not_ram);
    b.SetInsertPoint(kernel_ram);
    access(b.CreateInBoundsGEP(b.getInt8Ty(), ram, b.CreateZExt(physical, i64_)));

    b.SetInsertPoint(not_ram);
    auto* in_scratchpad_block = llvm::BasicBlock::Create(context_, "scratchpad", function);
    auto* not_scratchpad = llvm::BasicBlock::Create(context_, "not_scratchpad", function);
    b.CreateCondBr(b.CreateICmpEQ(b.CreateAnd(address, scratchpad_select), b.getInt32(scratchpad_base)),
                   in_scratchpad_block, not_scratchpad);
    b.SetInsertPoint(in_scratchpad_block);
    access(b.CreateInBoundsGEP(b.getInt8Ty(), scratchpad,
                               b.CreateZExt(b.CreateAnd(address, scratchpad_offset), i64_)));

    b.SetInsertPoint(not_scratchpad);
    auto* mirror = llvm::BasicBlock::Create(context_, "mirror", function);
    auto* hardware = llvm::BasicBlock::Create(context_, "hardware", function);
    llvm::Value* in_mirror =
        b.CreateICmpULT(b.CreateSub(address, b.getInt32(mirror_start)), b.getInt32(mirror_size));
    llvm::Value* mirrored = b.CreateSub(address, b.getInt32(mirror_base));
    llvm::Value* in_mirror_ram = bound >= n ? b.CreateICmpULE(mirrored, b.getInt32(bound - n)) : b.getFalse();
    b.CreateCondBr(b.CreateAnd(in_mirror, in_mirror_ram), mirror, hardware);
    b.SetInsertPoint(mirror);
    access(b.CreateInBoundsGEP(b.getInt8Ty(), ram, b.CreateZExt(mirrored, i64_)));

    b.SetInsertPoint(hardware);
    if (store) {
        auto* hw_write_type = llvm::FunctionType::get(b.getVoidTy(), {ptr, i32_, i64_, i32_}, false);
        b.CreateCall(hw_write_type, load_callback(b, callbacks, hw_write_slot),
                     {context, address, b.CreateZExt(function->getArg(5), i64_), b.getInt32(n)})
            ->setDoesNotThrow();
        // The exit request is honoured after a hardware store, at the next instruction. The runtime
        // never sets the word today, so the test never fires; it stays so that the runtime can ask
        // for an exit without a new code library.
        llvm::LoadInst* request = b.CreateAlignedLoad(
            i32_, b.CreateInBoundsGEP(b.getInt8Ty(), context, b.getInt64(config_.exit_word)), llvm::Align(4));
        tag_context(request);
        b.CreateRet(b.CreateICmpNE(request, b.getInt32(0)));
    } else {
        auto* hw_read_type = llvm::FunctionType::get(i64_, {ptr, i32_, i32_}, false);
        llvm::CallInst* read = b.CreateCall(hw_read_type, load_callback(b, callbacks, hw_read_slot),
                                            {context, address, b.getInt32(n)});
        read->setDoesNotThrow();
        b.CreateRet(b.CreateTrunc(read, type));
    }
    return function;
}

// RAM by the address itself against the bound (the user segment, where programs keep their data):
// a compare and the access, with no mask. Every other address leaves the function's code through one
// call. Registers stay in host registers across it: the hardware callbacks never read or write them.
GuestEmitter::Paths GuestEmitter::map_address(llvm::Value* address, unsigned n) {
    Paths paths{};
    const std::uint32_t bound = std::min(ram_bound_, largest_ram_bound);
    paths.fast = llvm::BasicBlock::Create(context_, "", function_);
    paths.outside = llvm::BasicBlock::Create(context_, "", function_);
    paths.join = llvm::BasicBlock::Create(context_, "", function_);
    llvm::MDNode* likely = llvm::MDBuilder(context_).createLikelyBranchWeights();
    paths.wide = builder_.CreateZExt(address, i64_);

    // Below the bound an address is its own physical address.
    llvm::Value* in_user_ram =
        bound >= n ? builder_.CreateICmpULE(address, const_i32(bound - n)) : builder_.getFalse();
    builder_.CreateCondBr(in_user_ram, paths.fast, paths.outside, likely);

    builder_.SetInsertPoint(paths.fast);
    paths.host = builder_.CreateInBoundsGEP(builder_.getInt8Ty(), ram_arg_, paths.wide);
    return paths;
}

llvm::Value* GuestEmitter::load(llvm::Value* address, unsigned n) {
    llvm::Type* type = builder_.getIntNTy(8 * n);
    Paths paths = map_address(address, n);
    llvm::LoadInst* from_memory = builder_.CreateAlignedLoad(type, paths.host, llvm::Align(1));
    tag_guest_memory(from_memory);
    builder_.CreateBr(paths.join);

    builder_.SetInsertPoint(paths.outside);
    llvm::CallInst* from_outside = builder_.CreateCall(
        outside_access(false, n), {context_arg_, ram_arg_, scratchpad_arg_, callbacks_arg_, paths.wide});
    from_outside->setDoesNotThrow();
    from_outside->setCallingConv(outside_convention);
    builder_.CreateBr(paths.join);

    builder_.SetInsertPoint(paths.join);
    llvm::PHINode* value = builder_.CreatePHI(type, 2);
    value->addIncoming(from_memory, paths.fast);
    value->addIncoming(from_outside, paths.outside);
    return value;
}

void GuestEmitter::store(llvm::Value* address, llvm::Value* value, unsigned n) {
    store_sized(address, value, n, true);
}

void GuestEmitter::store_sized(llvm::Value* address, llvm::Value* value, unsigned n, bool may_leave) {
    Paths paths = map_address(address, n);
    tag_guest_memory(builder_.CreateAlignedStore(value, paths.host, llvm::Align(1)));
    builder_.CreateBr(paths.join);

    builder_.SetInsertPoint(paths.outside);
    llvm::CallInst* exit_requested =
        builder_.CreateCall(outside_access(true, n),
                            {context_arg_, ram_arg_, scratchpad_arg_, callbacks_arg_, paths.wide, value});
    exit_requested->setDoesNotThrow();
    exit_requested->setCallingConv(outside_convention);
    if (may_leave && exit_) {
        side_exit(exit_requested, exit_, paths.join);
    } else {
        builder_.CreateBr(paths.join);
        builder_.SetInsertPoint(paths.join);
    }
}

// Both halves are read before either is written, so a destination that feeds the address is safe.
std::pair<llvm::Value*, llvm::Value*> GuestEmitter::load_quadword(llvm::Value* address) {
    llvm::Value* base = builder_.CreateAnd(address, ~std::uint32_t{15});
    llvm::Value* low = load(base, 8);
    return {low, load(builder_.CreateAdd(base, const_i32(8)), 8)};
}

void GuestEmitter::load128(llvm::Value* address, std::uint32_t context_offset) {
    auto [low, high] = load_quadword(address);
    store_context(low, context_offset);
    store_context(high, context_offset + 8);
}

void GuestEmitter::load128(llvm::Value* address, GprIndex gpr) {
    // A load into r0 emits nothing at all, so a hardware register read into r0 has no effect: the
    // runtime never sees the read.
    if (gpr.n == 0)
        return;
    auto [low, high] = load_quadword(address);
    write_gpr(gpr.n, low);
    write_gpr_hi(gpr.n, high);
}

void GuestEmitter::store128(llvm::Value* address, llvm::Value* low, llvm::Value* high) {
    llvm::Value* base = builder_.CreateAnd(address, ~std::uint32_t{15});
    // Only the second half may leave on an exit request, so the quadword is never half written.
    store_sized(base, low, 8, false);
    store_sized(builder_.CreateAdd(base, const_i32(8)), high, 8, true);
}

} // namespace qor
