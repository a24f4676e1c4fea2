// The guest emitter: the function's parameters and alias tags, the accessors through which translated
// code reaches the guest context and the callback table, the vector-unit registers and flag rings, and
// the small value helpers. Loads and stores are in guest_memory.cpp.
#include "recomp/translate/guest_emitter.h"

#include "common/abi/callbacks.h"
#include "common/abi/game.h"
#include "common/error.h"
#include "recomp/backend/float_clamp.h"

#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Metadata.h>

namespace qor {

namespace {

constexpr std::uint32_t ring_size = flag_ring::size;
constexpr std::uint32_t ring_mask = flag_ring::mask;
constexpr std::uint32_t ring_values = flag_ring::values;
constexpr std::uint32_t ring_times = flag_ring::times;
constexpr std::uint32_t flag_delay = flag_ring::delay;
constexpr std::uint32_t fpu_condition_bit = 0x00800000;

llvm::FixedVectorType* lanes_of(llvm::Type* element) {
    return llvm::FixedVectorType::get(element, 4);
}

bool is_vu1_function(const llvm::Function& function) {
    return function.arg_size() == 3;
}

std::uint32_t gpr_offset(const TranslatorConfig& config, unsigned n) {
    return config.gpr_base + n * config.gpr_stride;
}

} // namespace

bool reads_patched_immediate(std::uint32_t address) {
    return is_patched_immediate(address);
}

GuestEmitter::GuestEmitter(llvm::Module& module, const TranslatorConfig& config, std::uint32_t ram_bound,
                           llvm::Function& function)
    : context_(module.getContext()), builder_(context_), config_(config), ram_bound_(ram_bound),
      module_(module), i64_(builder_.getInt64Ty()), i32_(builder_.getInt32Ty()),
      float_(builder_.getFloatTy()), function_(&function), context_arg_(function.getArg(0)),
      ram_arg_(is_vu1_function(function) ? nullptr : function.getArg(1)),
      scratchpad_arg_(is_vu1_function(function) ? nullptr : function.getArg(2)),
      callbacks_arg_(function.getArg(is_vu1_function(function) ? 2 : 3)),
      vu_data_arg_(is_vu1_function(function) ? function.getArg(1) : nullptr),
      words_(builder_, config_, module.getDataLayout()) {
    // Guest memory and context fields never overlap, so LLVM may keep guest registers in host
    // registers across guest loads and stores.
    llvm::MDBuilder md(context_);
    llvm::MDNode* root = md.createTBAARoot("qor guest state");
    llvm::MDNode* memory = md.createTBAAScalarTypeNode("guest memory", root);
    llvm::MDNode* fields = md.createTBAAScalarTypeNode("guest context", root);
    llvm::MDNode* vu_data = md.createTBAAScalarTypeNode("vu data memory", root);
    guest_memory_tag_ = md.createTBAAStructTagNode(memory, memory, 0);
    context_tag_ = md.createTBAAStructTagNode(fields, fields, 0);
    vu_data_tag_ = md.createTBAAStructTagNode(vu_data, vu_data, 0);

    llvm::BasicBlock* entry = llvm::BasicBlock::Create(context_, "entry", function_);
    builder_.SetInsertPoint(entry);
    words_.open(entry, context_arg_, context_tag_, config_.function_wide_words);
}

void GuestEmitter::set_instruction(std::uint32_t address, ExitHook exit, ExitHook hand_back) {
    address_ = address;
    exit_ = std::move(exit);
    hand_back_ = std::move(hand_back);
}

void GuestEmitter::hand_back_if(llvm::Value* condition) {
    if (!hand_back_)
        fail("instruction at {:08X} hands back without a way back", address_);
    side_exit(condition, hand_back_, llvm::BasicBlock::Create(context_, "", function_),
              llvm::MDBuilder(context_).createUnlikelyBranchWeights());
}

void GuestEmitter::side_exit(llvm::Value* condition, const ExitHook& hook, llvm::BasicBlock* go_on,
                             llvm::MDNode* weights) {
    llvm::BasicBlock* leave = llvm::BasicBlock::Create(context_, "", function_);
    builder_.CreateCondBr(condition, leave, go_on, weights);
    builder_.SetInsertPoint(leave);
    std::vector<ContextWords::Word> words = words_.block_words();
    hook();
    words_.set_block_words(std::move(words));
    builder_.SetInsertPoint(go_on);
}

void GuestEmitter::enter_block(llvm::BasicBlock* block) {
    builder_.SetInsertPoint(block);
    // Pending flag values never cross into another block.
    pending_flags_.clear();
}

// Context and registers.

llvm::Value* GuestEmitter::context_ptr(std::uint32_t offset) {
    return words_.pointer(offset);
}

void GuestEmitter::tag_context(llvm::Instruction* access) {
    access->setMetadata(llvm::LLVMContext::MD_tbaa, context_tag_);
}

void GuestEmitter::tag_guest_memory(llvm::Instruction* access) {
    access->setMetadata(llvm::LLVMContext::MD_tbaa, guest_memory_tag_);
}

llvm::Value* GuestEmitter::load_context(llvm::Type* type, std::uint32_t offset) {
    return words_.load(type, offset);
}

void GuestEmitter::store_context(llvm::Value* value, std::uint32_t offset) {
    words_.store(value, offset);
}

void GuestEmitter::settle_context() {
    words_.settle();
}

void GuestEmitter::publish_context(std::uint32_t gprs) {
    words_.publish(gprs);
}

void GuestEmitter::refresh_context(std::uint32_t gprs) {
    words_.refresh(gprs);
}

void GuestEmitter::close_function() {
    words_.close();
}

void GuestEmitter::set_pc(std::uint32_t pc) {
    set_pc(const_i32(pc));
}
void GuestEmitter::set_pc(llvm::Value* pc) {
    store_context(pc, config_.pc);
}

llvm::Value* GuestEmitter::read_gpr(unsigned n) {
    return n == 0 ? const_i64(0) : load_context(i64_, gpr_offset(config_, n));
}

llvm::Value* GuestEmitter::read_gpr_hi(unsigned n) {
    return n == 0 ? const_i64(0) : load_context(i64_, gpr_offset(config_, n) + 8);
}

llvm::Value* GuestEmitter::read_gpr32(unsigned n) {
    if (n != 0)
        if (llvm::Value* low = words_.load_low(gpr_offset(config_, n)))
            return low;
    llvm::Value* wide = read_gpr(n);
    if (llvm::Value* narrow = narrow_of(wide))
        return narrow;
    return builder_.CreateTrunc(wide, i32_);
}

llvm::Value* GuestEmitter::narrow_of(llvm::Value* wide) {
    if (!config_.narrow_words)
        return nullptr;
    if (auto* constant = llvm::dyn_cast<llvm::ConstantInt>(wide)) {
        const std::int64_t value = constant->getSExtValue();
        if (value >= INT32_MIN && value <= INT32_MAX)
            return builder_.getInt32(static_cast<std::uint32_t>(value));
        return nullptr;
    }
    auto* cast = llvm::dyn_cast<llvm::CastInst>(wide);
    if (!cast || !cast->getSrcTy()->isIntegerTy())
        return nullptr;
    const unsigned bits = cast->getSrcTy()->getIntegerBitWidth();
    llvm::Value* source = cast->getOperand(0);
    if (cast->getOpcode() == llvm::Instruction::SExt && bits <= 32)
        return bits == 32 ? source : builder_.CreateSExt(source, i32_);
    // Fewer than 32 bits zero-extended leave bit 31 clear: the same as their sign extension.
    if (cast->getOpcode() == llvm::Instruction::ZExt && bits < 32)
        return builder_.CreateZExt(source, i32_);
    return nullptr;
}

void GuestEmitter::write_gpr(unsigned n, llvm::Value* value) {
    if (n != 0)
        store_context(value, gpr_offset(config_, n));
}

void GuestEmitter::write_gpr_hi(unsigned n, llvm::Value* value) {
    if (n != 0)
        store_context(value, gpr_offset(config_, n) + 8);
}

void GuestEmitter::write_gpr_sext(unsigned n, llvm::Value* value) {
    if (n != 0)
        write_gpr(n, builder_.CreateSExt(value, i64_));
}

llvm::Value* GuestEmitter::read_fpr_bits(unsigned n) {
    return load_context(i32_, config_.fpr_base + 4 * n);
}

void GuestEmitter::write_fpr(unsigned n, llvm::Value* value) {
    store_context(value, config_.fpr_base + 4 * n);
}

llvm::Value* GuestEmitter::fpu_condition() {
    return builder_.CreateICmpNE(builder_.CreateAnd(load_context(i32_, config_.fcr31), fpu_condition_bit),
                                 const_i32(0));
}

void GuestEmitter::set_fpu_condition(llvm::Value* condition) {
    llvm::Value* fcr31 = load_context(i32_, config_.fcr31);
    llvm::Value* set = builder_.CreateOr(fcr31, fpu_condition_bit);
    llvm::Value* cleared = builder_.CreateAnd(fcr31, ~fpu_condition_bit);
    store_context(builder_.CreateSelect(condition, set, cleared), config_.fcr31);
}

llvm::Value* GuestEmitter::address(const Insn& insn) {
    return builder_.CreateAdd(read_gpr32(insn.rs()),
                              builder_.getInt32(static_cast<std::uint32_t>(insn.simm())));
}

// The immediate as an i16, read at run time from the instruction's own word in guest memory when
// the runtime rewrites it there (16:9 picture, frame interval).
llvm::Value* GuestEmitter::immediate16(const Insn& insn) {
    if (reads_patched_immediate(address_))
        return load(const_i32(address_), 2);
    return builder_.getInt16(insn.uimm());
}

// The vector-unit registers.

llvm::Value* GuestEmitter::load_vf(unsigned n) {
    if (n == 0) {
        llvm::Constant* zero = llvm::ConstantFP::get(float_, 0.0);
        return llvm::ConstantVector::get({zero, zero, zero, llvm::ConstantFP::get(float_, 1.0)});
    }
    return load_context(lanes_of(float_), vf_offset(n));
}

llvm::Value* GuestEmitter::load_vf_lane(unsigned n, unsigned lane) {
    if (n == 0)
        return llvm::ConstantFP::get(float_, lane == 3 ? 1.0 : 0.0);
    return load_context(float_, vf_offset(n) + 4 * lane);
}

// Lane x takes the new value when bit 3 of the mask is set, y bit 2, z bit 1, w bit 0.
void GuestEmitter::store_vf_masked(std::uint32_t offset, llvm::Value* value, unsigned dest) {
    if (dest == 0)
        return;
    value = builder_.CreateBitCast(value, lanes_of(float_));
    if (dest != 15) {
        llvm::Constant* keep[4];
        for (unsigned lane = 0; lane < 4; ++lane)
            keep[lane] = builder_.getInt1((dest >> (3 - lane)) & 1);
        value = builder_.CreateSelect(llvm::ConstantVector::get(keep), value,
                                      load_context(lanes_of(float_), offset));
    }
    store_context(value, offset);
}

void GuestEmitter::store_vf(unsigned n, llvm::Value* value, unsigned dest) {
    if (n != 0)
        store_vf_masked(vf_offset(n), value, dest);
}

llvm::Value* GuestEmitter::load_vi(unsigned n) {
    n &= 15;
    return n == 0 ? const_i32(0) : load_context(i32_, config_.vi_base + 4 * n);
}

void GuestEmitter::store_vi(unsigned n, llvm::Value* value) {
    n &= 15;
    if (n != 0)
        store_context(value, config_.vi_base + 4 * n);
}

llvm::Value* GuestEmitter::load_acc() {
    return load_context(lanes_of(float_), config_.vu_acc);
}

// The flag rings. A flag reaches its readers some cycles after the operation that made it, so each
// flag keeps a short history in the context, a ring of eight values with the cycle at which each
// becomes visible. EE code collects the values of a block as IR values and writes each ring once
// when the block ends.

std::uint32_t GuestEmitter::ring_offset(FlagRing ring) const {
    const std::uint32_t offsets[] = {config_.mac_ring, config_.status_ring, config_.clip_ring};
    return offsets[static_cast<unsigned>(ring)];
}

llvm::Value* GuestEmitter::ring_entry(FlagRing ring, std::uint32_t field, llvm::Value* slot) {
    return builder_.CreateInBoundsGEP(i32_, context_ptr(ring_offset(ring) + field),
                                      builder_.CreateZExt(slot, i64_));
}

// Cycle times wrap with the 32-bit counter, so a time is compared by its distance from now.
llvm::Value* GuestEmitter::time_reached(llvm::Value* time, llvm::Value* now) {
    return builder_.CreateICmpSGE(builder_.CreateSub(now, time), const_i32(0));
}

void GuestEmitter::push_flag(FlagRing ring, llvm::Value* value) {
    auto [it, added] = pending_flags_.try_emplace(ring);
    if (added)
        it->second.head = load_context(i32_, ring_offset(ring));
    it->second.values.push_back(value);
}

llvm::Value* GuestEmitter::latest_flag(FlagRing ring) {
    auto it = pending_flags_.find(ring);
    if (it != pending_flags_.end())
        return it->second.values.back();
    llvm::Value* newest = builder_.CreateAnd(
        builder_.CreateSub(load_context(i32_, ring_offset(ring)), const_i32(1)), ring_mask);
    llvm::LoadInst* value =
        builder_.CreateAlignedLoad(i32_, ring_entry(ring, ring_values, newest), llvm::Align(4));
    tag_context(value);
    return value;
}

// Only the last eight values of a block reach the ring; all of them become visible together.
void GuestEmitter::flush_flag_rings(bool clear) {
    llvm::Value* time = nullptr;
    for (const auto& [ring, pending] : pending_flags_) {
        auto n = static_cast<std::uint32_t>(pending.values.size());
        if (!time)
            time = builder_.CreateAdd(load_context(i32_, config_.ring_counter), const_i32(flag_delay));
        for (std::uint32_t k = n > ring_size ? n - ring_size : 0; k < n; ++k) {
            llvm::Value* slot = builder_.CreateAnd(builder_.CreateAdd(pending.head, const_i32(k)), ring_mask);
            tag_context(
                builder_.CreateAlignedStore(time, ring_entry(ring, ring_times, slot), llvm::Align(4)));
            tag_context(builder_.CreateAlignedStore(pending.values[k], ring_entry(ring, ring_values, slot),
                                                    llvm::Align(4)));
        }
        store_context(builder_.CreateAnd(builder_.CreateAdd(pending.head, const_i32(n)), ring_mask),
                      ring_offset(ring));
    }
    if (clear)
        pending_flags_.clear();
}

// From the oldest entry to the newest, so that the newest visible one wins; with none visible the word
// keeps its value.
void GuestEmitter::resolve_ring(FlagRing ring, std::uint32_t flag_word, llvm::Value* now) {
    llvm::Value* value = load_context(i32_, flag_word);
    llvm::Value* head = load_context(i32_, ring_offset(ring));
    for (std::uint32_t k = 0; k < ring_size; ++k) {
        llvm::Value* slot = builder_.CreateAnd(builder_.CreateAdd(head, const_i32(k)), ring_mask);
        llvm::LoadInst* time =
            builder_.CreateAlignedLoad(i32_, ring_entry(ring, ring_times, slot), llvm::Align(4));
        llvm::LoadInst* entry =
            builder_.CreateAlignedLoad(i32_, ring_entry(ring, ring_values, slot), llvm::Align(4));
        tag_context(time);
        tag_context(entry);
        value = builder_.CreateSelect(time_reached(time, now), entry, value);
    }
    store_context(value, flag_word);
}

// Callbacks.

llvm::Value* load_callback(llvm::IRBuilder<>& builder, llvm::Value* callbacks, unsigned n) {
    llvm::Value* slot = builder.CreateInBoundsGEP(builder.getInt8Ty(), callbacks, builder.getInt64(8 * n));
    llvm::LoadInst* load = builder.CreateAlignedLoad(builder.getPtrTy(), slot, llvm::Align(8));
    // The table is constant for the whole run.
    load->setMetadata(llvm::LLVMContext::MD_invariant_load, llvm::MDNode::get(builder.getContext(), {}));
    return load;
}

llvm::Value* GuestEmitter::callback_slot(unsigned n) {
    return load_callback(builder_, callbacks_arg_, n);
}

llvm::Value* GuestEmitter::call_with_context(unsigned n, llvm::Type* result,
                                             llvm::ArrayRef<llvm::Value*> args) {
    calls_runtime_ = true;
    publish_context();
    std::vector<llvm::Type*> types{builder_.getPtrTy()};
    std::vector<llvm::Value*> values{context_arg_};
    for (llvm::Value* arg : args) {
        types.push_back(arg->getType());
        values.push_back(arg);
    }
    llvm::CallInst* call =
        builder_.CreateCall(llvm::FunctionType::get(result, types, false), callback_slot(n), values);
    call->setDoesNotThrow();
    refresh_context();
    return call;
}

void GuestEmitter::call_cop0_op(llvm::Value* word) {
    // The runtime reads and writes registers here (mfc0 writes one).
    call_with_context(cop0_op_slot, builder_.getVoidTy(), {word});
}

llvm::Value* GuestEmitter::vu_data_ptr(llvm::Value* address) {
    if (!vu_data_arg_)
        fail("VU1 data memory in a function that is no VU1 function");
    return builder_.CreateInBoundsGEP(builder_.getInt8Ty(), vu_data_arg_, builder_.CreateZExt(address, i64_));
}

void GuestEmitter::tag_vu_data(llvm::Instruction* access) {
    access->setMetadata(llvm::LLVMContext::MD_tbaa, vu_data_tag_);
}

// Values.

llvm::Constant* GuestEmitter::const_i64(std::uint64_t value) {
    return builder_.getInt64(value);
}
llvm::Constant* GuestEmitter::const_i32(std::uint32_t value) {
    return builder_.getInt32(value);
}
llvm::Value* GuestEmitter::to_float(llvm::Value* value) {
    return builder_.CreateBitCast(value, float_);
}
llvm::Value* GuestEmitter::to_int(llvm::Value* value) {
    return builder_.CreateBitCast(value, i32_);
}
llvm::Value* GuestEmitter::splat_float(llvm::Value* value) {
    return builder_.CreateVectorSplat(4, value);
}
llvm::Value* GuestEmitter::splat_int(llvm::Value* value) {
    return builder_.CreateVectorSplat(4, value);
}

llvm::Value* GuestEmitter::clamped_float(llvm::Value* bits) {
    return builder_.CreateCall(float_clamp_function(*builder_.GetInsertBlock()->getModule()), {bits});
}

llvm::Value* GuestEmitter::runtime_value(llvm::Value* value) {
    if (!config_.opaque_float_operands)
        return value;
    // An empty asm that LLVM cannot look into; it costs no instruction. Constrained intrinsics with
    // a static rounding mode would not do: LLVM folds them without flushing denormals.
    llvm::Type* type = value->getType();
    auto* asm_type = llvm::FunctionType::get(type, {type}, false);
    // Floats and vectors live in SSE registers, integers in general ones.
    const char* constraints = type->isFloatingPointTy() || type->isVectorTy() ? "=x,0" : "=r,0";
    llvm::CallInst* copy =
        builder_.CreateCall(llvm::InlineAsm::get(asm_type, "", constraints, false), {value});
    // A pure copy: values may stay in registers across it, and it may be moved or merged.
    copy->setDoesNotAccessMemory();
    copy->setDoesNotThrow();
    copy->addFnAttr(llvm::Attribute::WillReturn);
    return copy;
}

// Clamped operands rounded toward zero never give an infinity or a NaN, and saying so lets LLVM drop
// the clamp where the result is read again. Only true when LLVM cannot fold the operation itself in
// its own mode, where Fmax + Fmax is an infinity.
llvm::Value* GuestEmitter::finite_result(llvm::Value* value) {
    if (auto* operation = llvm::dyn_cast<llvm::Instruction>(value);
        operation && config_.opaque_float_operands) {
        operation->setHasNoNaNs(true);
        operation->setHasNoInfs(true);
    }
    return value;
}

} // namespace qor
