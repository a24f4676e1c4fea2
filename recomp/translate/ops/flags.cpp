// MAC, status and clip flags. A flag reaches its readers some cycles after the operation that made it,
// so each flag keeps a short history in the context, a ring of eight values with the cycle at which
// each becomes visible. EE code collects the values of a block as IR values and writes each ring once
// when the block ends.
#include "recomp/translate/ee/function_translator.h"

#include <algorithm>

namespace qor {

namespace {

// A ring: the head (the entry the next write uses), eight values, eight times.
constexpr std::uint32_t ring_values = 4;
constexpr std::uint32_t ring_times = 36;
constexpr std::uint32_t ring_size = 8;
constexpr std::uint32_t ring_mask = ring_size - 1;
// Flag values become visible four cycles after the operation that made them.
constexpr std::uint32_t flag_delay = 4;

} // namespace

std::uint32_t FunctionTranslator::ring_offset(FlagRing ring) const {
    const std::uint32_t offsets[] = {config_.mac_ring, config_.status_ring, config_.clip_ring};
    return offsets[static_cast<unsigned>(ring)];
}

llvm::Value* FunctionTranslator::ring_entry(FlagRing ring, std::uint32_t field, llvm::Value* slot) {
    return builder_.CreateInBoundsGEP(i32_, context_ptr(ring_offset(ring) + field),
                                      builder_.CreateZExt(slot, i64_));
}

// Cycle times wrap with the 32-bit counter, so a time is compared by its distance from now.
llvm::Value* FunctionTranslator::time_reached(llvm::Value* time, llvm::Value* now) {
    return builder_.CreateICmpSGE(builder_.CreateSub(now, time), const_i32(0));
}

// Bit 3 - i is the zero bit of lane i and bit 7 - i its sign bit; lanes outside dest report nothing.
void FunctionTranslator::set_mac_flags(llvm::Value* result, unsigned dest) {
    if (!vu_form_.mac_flags)
        return;
    auto* lanes = llvm::FixedVectorType::get(i32_, 4);
    llvm::Value* bits = builder_.CreateBitCast(result, lanes);
    llvm::Value* zero =
        builder_.CreateFCmpOEQ(runtime_value(result), llvm::ConstantAggregateZero::get(result->getType()));
    llvm::Value* sign = builder_.CreateICmpSLT(bits, llvm::ConstantAggregateZero::get(lanes));
    auto lane_bits = [&](std::uint32_t shift) {
        return llvm::ConstantVector::get(
            {const_i32(8u << shift), const_i32(4u << shift), const_i32(2u << shift), const_i32(1u << shift)});
    };
    llvm::Value* none = llvm::ConstantAggregateZero::get(lanes);
    llvm::Value* mac = builder_.CreateOrReduce(builder_.CreateOr(
        builder_.CreateSelect(zero, lane_bits(0), none), builder_.CreateSelect(sign, lane_bits(4), none)));
    mac = builder_.CreateAnd(mac, (dest << 4) | dest);
    llvm::Value* status = builder_.CreateOr(latest_flag(FlagRing::status), mac);
    push_flag(FlagRing::mac, mac);
    push_flag(FlagRing::status, status);
}

void FunctionTranslator::push_flag(FlagRing ring, llvm::Value* value) {
    auto [it, added] = pending_flags_.try_emplace(ring);
    if (added)
        it->second.head = load_context(i32_, ring_offset(ring));
    it->second.values.push_back(value);
}

llvm::Value* FunctionTranslator::latest_flag(FlagRing ring) {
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

void FunctionTranslator::set_clip_flag(llvm::Value* value) {
    if (vu_form_.pending_clip)
        return push_flag(FlagRing::clip, value);
    llvm::Value* head = load_context(i32_, ring_offset(FlagRing::clip));
    llvm::Value* time =
        builder_.CreateAdd(load_context(i32_, config_.ring_counter),
                           const_i32(static_cast<std::uint32_t>(vu_form_.cycle_offset) + flag_delay));
    tag_context(
        builder_.CreateAlignedStore(time, ring_entry(FlagRing::clip, ring_times, head), llvm::Align(4)));
    tag_context(
        builder_.CreateAlignedStore(value, ring_entry(FlagRing::clip, ring_values, head), llvm::Align(4)));
    store_context(builder_.CreateAnd(builder_.CreateAdd(head, const_i32(1)), ring_mask),
                  ring_offset(FlagRing::clip));
}

// Only the last eight values of a block reach the ring; all of them become visible together.
void FunctionTranslator::flush_flag_rings(bool clear) {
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

void FunctionTranslator::resolve_flag(FlagRing ring, std::uint32_t flag_word) {
    flush_flag_rings(true);
    resolve_ring(ring, flag_word,
                 builder_.CreateAdd(load_context(i32_, config_.ring_counter), const_i32(flag_delay)));
}

void FunctionTranslator::resolve_clip_at(std::int32_t pair_cycle) {
    resolve_ring(FlagRing::clip, config_.clip_flag,
                 builder_.CreateAdd(load_context(i32_, config_.ring_counter),
                                    const_i32(static_cast<std::uint32_t>(pair_cycle))));
}

// From the oldest entry to the newest, so that the newest visible one wins; with none visible the word
// keeps its value.
void FunctionTranslator::resolve_ring(FlagRing ring, std::uint32_t flag_word, llvm::Value* now) {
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

} // namespace qor
