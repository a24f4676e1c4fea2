// The accessors through which translated code reaches the guest context and the callback table.
#include "recomp/translate/function_translator.h"

#include "common/abi/callbacks.h"

#include <llvm/IR/Metadata.h>

namespace qor {

// Offsets here and in the accessors below count bytes from the start of the guest context, as the
// + 8 for a register's high doubleword shows.
llvm::Value* FunctionTranslator::context_ptr(std::uint32_t offset) {
    return words_.pointer(offset);
}

// Belongs only on accesses to the context: LLVM's alias analysis believes the tag, so a wrong one
// lets it reorder or drop accesses that do overlap. Stores made through a bare pointer, as in
// set_clip_flag, have to be tagged by hand.
void FunctionTranslator::tag_context(llvm::Instruction* access) {
    access->setMetadata(llvm::LLVMContext::MD_tbaa, context_tag_);
}

void FunctionTranslator::tag_guest_memory(llvm::Instruction* access) {
    access->setMetadata(llvm::LLVMContext::MD_tbaa, guest_memory_tag_);
}

llvm::Value* FunctionTranslator::load_context(llvm::Type* type, std::uint32_t offset) {
    return words_.load(type, offset);
}

void FunctionTranslator::store_context(llvm::Value* value, std::uint32_t offset) {
    words_.store(value, offset);
}

void FunctionTranslator::settle_context() {
    words_.settle();
}

void FunctionTranslator::publish_context() {
    words_.publish();
}

void FunctionTranslator::refresh_context() {
    words_.refresh();
}

void FunctionTranslator::set_pc(std::uint32_t pc) {
    set_pc(const_i32(pc));
}
void FunctionTranslator::set_pc(llvm::Value* pc) {
    store_context(pc, config_.pc);
}

// Gives the low doubleword; the high one follows 8 bytes later. With a stride of 16, register 3 is
// at gpr_base + 48 and its high half at gpr_base + 56.
static std::uint32_t gpr_offset(const TranslatorConfig& config, unsigned n) {
    return config.gpr_base + n * config.gpr_stride;
}

// Register 0 is a constant and emits no load, so LLVM can fold whatever uses it.
llvm::Value* FunctionTranslator::read_gpr(unsigned n) {
    return n == 0 ? const_i64(0) : load_context(i64_, gpr_offset(config_, n));
}

llvm::Value* FunctionTranslator::read_gpr_hi(unsigned n) {
    return n == 0 ? const_i64(0) : load_context(i64_, gpr_offset(config_, n) + 8);
}

llvm::Value* FunctionTranslator::read_gpr32(unsigned n) {
    return builder_.CreateTrunc(read_gpr(n), i32_);
}

// Writes to register 0 are dropped here, which lets callers such as translate_arith pass their
// destination unchecked.
void FunctionTranslator::write_gpr(unsigned n, llvm::Value* value) {
    if (n != 0)
        store_context(value, gpr_offset(config_, n));
}

void FunctionTranslator::write_gpr_hi(unsigned n, llvm::Value* value) {
    if (n != 0)
        store_context(value, gpr_offset(config_, n) + 8);
}

// A 32-bit result of 0x80000000 is stored as 0xFFFFFFFF80000000. Testing n here as well avoids
// emitting an unused extension.
void FunctionTranslator::write_gpr_sext(unsigned n, llvm::Value* value) {
    if (n != 0)
        write_gpr(n, builder_.CreateSExt(value, i64_));
}

// Takes the raw bits, so float results go through to_int first. Unlike GPR 0, register 0 is an
// ordinary one here.
void FunctionTranslator::write_fpr(unsigned n, llvm::Value* value) {
    store_context(value, config_.fpr_base + 4 * n);
}

// The sum wraps at 32 bits: base 0x10 with offset -32 gives 0xFFFFFFF0.
llvm::Value* FunctionTranslator::address(const Insn& insn) {
    return builder_.CreateAdd(read_gpr32(insn.rs()),
                              builder_.getInt32(static_cast<std::uint32_t>(insn.simm())));
}

llvm::Value* load_callback(llvm::IRBuilder<>& builder, llvm::Value* callbacks, unsigned n) {
    // Slots are 8-byte pointers, so slot 3 is at byte 24.
    llvm::Value* slot = builder.CreateInBoundsGEP(builder.getInt8Ty(), callbacks, builder.getInt64(8 * n));
    llvm::LoadInst* load = builder.CreateAlignedLoad(builder.getPtrTy(), slot, llvm::Align(8));
    // The table is constant for the whole run.
    load->setMetadata(llvm::LLVMContext::MD_invariant_load, llvm::MDNode::get(builder.getContext(), {}));
    return load;
}

llvm::Value* FunctionTranslator::callback_slot(unsigned n) {
    return load_callback(builder_, callbacks_arg_, n);
}

void FunctionTranslator::call_cop0_op(llvm::Value* word) {
    // The runtime reads and writes registers here (mfc0 writes one).
    publish_context();
    // Must match the runtime function's real signature, since an opaque pointer gives LLVM nothing
    // to check it against.
    auto* type = llvm::FunctionType::get(builder_.getVoidTy(), {builder_.getPtrTy(), i32_}, false);
    llvm::CallInst* call = builder_.CreateCall(type, callback_slot(cop0_op_slot), {context_arg_, word});
    // The callback must not let an exception escape into translated code.
    call->setDoesNotThrow();
    refresh_context();
}

llvm::Constant* FunctionTranslator::const_i64(std::uint64_t value) {
    return builder_.getInt64(value);
}
llvm::Constant* FunctionTranslator::const_i32(std::uint32_t value) {
    return builder_.getInt32(value);
}
// Reinterprets the bits without converting the number: 0x3F800000 becomes 1.0.
llvm::Value* FunctionTranslator::to_float(llvm::Value* value) {
    return builder_.CreateBitCast(value, float_);
}
llvm::Value* FunctionTranslator::to_int(llvm::Value* value) {
    return builder_.CreateBitCast(value, i32_);
}
llvm::Value* FunctionTranslator::splat_float(llvm::Value* value) {
    return builder_.CreateVectorSplat(4, value);
}
llvm::Value* FunctionTranslator::splat_int(llvm::Value* value) {
    return builder_.CreateVectorSplat(4, value);
}

llvm::Value* FunctionTranslator::load_acc() {
    return load_context(llvm::FixedVectorType::get(float_, 4), config_.vu_acc);
}

} // namespace qor
