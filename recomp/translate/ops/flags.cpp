// MAC, status and clip flags: what each operation leaves in the flag rings and when a flag word
// takes a ring's value. The rings themselves (a head, eight values, eight times; values pending per
// block in EE code) belong to the guest emitter.
#include "recomp/translate/ops/ops.h"

namespace qor {

// Bit 3 - i is the zero bit of lane i and bit 7 - i its sign bit; lanes outside dest report nothing.
void set_mac_flags(GuestEmitter& e, llvm::Value* result, unsigned dest) {
    llvm::IRBuilder<>& b = e.builder();
    if (!e.vu_form().mac_flags)
        return;
    auto* lanes = llvm::FixedVectorType::get(e.i32(), 4);
    llvm::Value* bits = b.CreateBitCast(result, lanes);
    llvm::Value* zero =
        b.CreateFCmpOEQ(e.runtime_value(result), llvm::ConstantAggregateZero::get(result->getType()));
    llvm::Value* sign = b.CreateICmpSLT(bits, llvm::ConstantAggregateZero::get(lanes));
    auto lane_bits = [&](std::uint32_t shift) {
        return llvm::ConstantVector::get({e.const_i32(8u << shift), e.const_i32(4u << shift),
                                          e.const_i32(2u << shift), e.const_i32(1u << shift)});
    };
    llvm::Value* none = llvm::ConstantAggregateZero::get(lanes);
    llvm::Value* mac = b.CreateOrReduce(
        b.CreateOr(b.CreateSelect(zero, lane_bits(0), none), b.CreateSelect(sign, lane_bits(4), none)));
    mac = b.CreateAnd(mac, (dest << 4) | dest);
    llvm::Value* status = b.CreateOr(e.latest_flag(FlagRing::status), mac);
    e.push_flag(FlagRing::mac, mac);
    e.push_flag(FlagRing::status, status);
}

void set_clip_flag(GuestEmitter& e, llvm::Value* value) {
    llvm::IRBuilder<>& b = e.builder();
    if (e.vu_form().pending_clip)
        return e.push_flag(FlagRing::clip, value);
    llvm::Value* head = e.load_context(e.i32(), e.ring_offset(FlagRing::clip));
    llvm::Value* time =
        b.CreateAdd(e.load_context(e.i32(), e.config().ring_counter),
                    e.const_i32(static_cast<std::uint32_t>(e.vu_form().cycle_offset) + flag_ring::delay));
    e.tag_context(
        b.CreateAlignedStore(time, e.ring_entry(FlagRing::clip, flag_ring::times, head), llvm::Align(4)));
    e.tag_context(
        b.CreateAlignedStore(value, e.ring_entry(FlagRing::clip, flag_ring::values, head), llvm::Align(4)));
    e.store_context(b.CreateAnd(b.CreateAdd(head, e.const_i32(1)), flag_ring::mask),
                    e.ring_offset(FlagRing::clip));
}

// The value is visible at once and is the newest entry for the next CLIP.
void set_clip_word(GuestEmitter& e, llvm::Value* value) {
    e.store_context(value, e.config().clip_flag);
    e.flush_flag_rings(true);
    for (std::uint32_t slot = 0; slot < flag_ring::size; ++slot) {
        e.store_context(value, e.ring_offset(FlagRing::clip) + flag_ring::values + 4 * slot);
        e.store_context(e.const_i32(0), e.ring_offset(FlagRing::clip) + flag_ring::times + 4 * slot);
    }
}

void resolve_flag(GuestEmitter& e, FlagRing ring, std::uint32_t flag_word) {
    llvm::IRBuilder<>& b = e.builder();
    e.flush_flag_rings(true);
    e.resolve_ring(
        ring, flag_word,
        b.CreateAdd(e.load_context(e.i32(), e.config().ring_counter), e.const_i32(flag_ring::delay)));
}

void resolve_clip_at(GuestEmitter& e, std::int32_t pair_cycle) {
    llvm::IRBuilder<>& b = e.builder();
    e.resolve_ring(FlagRing::clip, e.config().clip_flag,
                   b.CreateAdd(e.load_context(e.i32(), e.config().ring_counter),
                               e.const_i32(static_cast<std::uint32_t>(pair_cycle))));
}

} // namespace qor
