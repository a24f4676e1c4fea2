// The lower instructions of VU1 microcode: integer arithmetic on the VI registers, loads and stores
// between the registers and the 16 KiB data memory, branches and jumps (which only set the block's next
// pc), the random-number and clip-flag instructions, and the calls into the runtime for XTOP, XITOP and
// XGKICK. Those that mean the same as a COP2 macro instruction run through the vector-unit row of the
// macro id. Every data address is masked into the 16 KiB, and VI0 is never written.
#include "common/error.h"
#include "common/r5900.h"
#include "recomp/translate/guest_emitter.h"
#include "recomp/translate/ops/ops.h"
#include "recomp/translate/vu1/vu1_pairs.h"

#include <array>

namespace qor {

namespace {

// VI registers are held as 32-bit values, and sums can carry past bit 15. This mask cuts them back
// where only the low half counts: words stored to data memory and register jump targets.
constexpr std::uint32_t vi_bits = 0xFFFF;
// Four clip judgements of six bits each, the newest in bits 0-5.
constexpr std::uint32_t clip_bits = 0xFFFFFF;
// The two newest judgements, 2 x 6 bits.
constexpr std::uint32_t clip_last_two = 0xFFF;
constexpr std::uint32_t r_bits = 0x7FFFFF;
constexpr std::uint32_t one_bits = 0x3F800000; // 1.0f: R's bits under it give a float in [1, 2)

// The fields of a lower word as the macro format names them: dest, ft/it, fs/is, fsf.
Insn fields_of(const VuLowerInsn& insn) {
    // Only the word is filled in, which is enough for the field getters. The op is not taken from
    // the pair, so the result must not be used to pick a handler.
    Insn fields;
    fields.word = insn.pair.lower;
    return fields;
}

std::int32_t imm11(std::uint32_t lower) {
    // The left shift puts bit 10 in the sign position and the arithmetic right shift copies it
    // down: 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF gives -1.
    return static_cast<std::int32_t>(lower << 21) >> 21;
}

// (dest << 11) | bits 0-10, unsigned.
std::uint32_t imm15(std::uint32_t lower) {
    // The dest field supplies the upper four bits: dest 1 with low bits 0 gives 2048, and dest 15
    // with 0x7FF gives 32767.
    return ((lower >> 21) & 15) << 11 | (lower & 0x7FF);
}

std::uint32_t imm24(std::uint32_t lower) {
    return lower & clip_bits;
}

// The byte offset of the word that ilw and ilwr read: the first lane of dest from w back to x.
std::uint32_t lane_offset(unsigned dest) {
    // The lowest set bit decides: dest 3 (z and w) gives 12, dest 12 (x and y) gives 4.
    if (dest & 1)
        return 12;
    if (dest & 2)
        return 8;
    if (dest & 4)
        return 4;
    // Reached for dest 8 and also for dest 0, which therefore reads the x word.
    return 0;
}

llvm::Value* masked(GuestEmitter& e, const VuLowerInsn& insn, llvm::Value* address) {
    return e.builder().CreateAnd(address, insn.constants.addr_mask);
}

// ((VI[reg] + imm) << 4) + offset inside the data memory; VI0 reads 0.
llvm::Value* vu_address(GuestEmitter& e, const VuLowerInsn& insn, unsigned reg, std::int32_t imm,
                        std::uint32_t offset) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* quadword = b.CreateAdd(e.load_vi(reg), e.const_i32(static_cast<std::uint32_t>(imm)));
    // The mask comes last, so an index past either end wraps around: VI 0 with imm -1 gives
    // 0xFFFFFFF0, which becomes 0x3FF0, the last quadword. It also drops the register's upper
    // bits, so VI needs no 16-bit cut first.
    return masked(e, insn, b.CreateAdd(b.CreateShl(quadword, 4), e.const_i32(offset)));
}

llvm::Value* register_address(GuestEmitter& e, const VuLowerInsn& insn, unsigned reg, std::uint32_t offset) {
    return vu_address(e, insn, reg, 0, offset);
}

llvm::Value* load_data(GuestEmitter& e, llvm::Type* type, llvm::Value* address) {
    // Whole quadwords and single words at offsets 4, 8 and 12 share this helper, so no more than
    // 4-byte alignment may be promised to LLVM.
    llvm::LoadInst* load = e.builder().CreateAlignedLoad(type, e.vu_data_ptr(address), llvm::Align(4));
    e.tag_vu_data(load);
    return load;
}

void store_data(GuestEmitter& e, llvm::Value* value, llvm::Value* address) {
    e.tag_vu_data(e.builder().CreateAlignedStore(value, e.vu_data_ptr(address), llvm::Align(4)));
}

void load_vf_from_vu(GuestEmitter& e, llvm::Value* address, unsigned dest, unsigned ft) {
    // Returns before any load is emitted. Otherwise the full quadword is read even for a partial
    // dest, and store_vf picks the lanes to write.
    if (ft == 0 || dest == 0)
        return;
    e.store_vf(ft, load_data(e, llvm::FixedVectorType::get(e.float_type(), 4), address), dest);
}

// Lane x at the lowest address; VF0 stores its constant (0, 0, 0, 1).
void store_vf_to_vu(GuestEmitter& e, llvm::Value* address, unsigned dest, unsigned fs) {
    llvm::IRBuilder<>& b = e.builder();
    // A full mask is one 16-byte store. A partial one becomes a store per selected lane, so the
    // other words in memory are not touched.
    if (dest == 15)
        return store_data(e, e.load_vf(fs), address);
    // Bit 8 is x and bit 1 is w: dest 10 writes lanes 0 and 2 at +0 and +8. The address must be
    // masked and start a quadword, since the added offset, up to 12, is not masked again.
    for (unsigned lane = 0; lane < 4; ++lane)
        if (dest & (8 >> lane))
            store_data(e, e.load_vf_lane(fs, lane), b.CreateAdd(address, e.const_i32(4 * lane)));
}

void store_vi_to_vu(GuestEmitter& e, llvm::Value* address, unsigned dest, unsigned it) {
    llvm::IRBuilder<>& b = e.builder();
    // The word in memory is the register's low half with zeros above it: 0x12345 is stored as
    // 0x00002345. Each lane named in dest receives the same word.
    llvm::Value* value = b.CreateAnd(e.load_vi(it), vi_bits);
    for (unsigned lane = 0; lane < 4; ++lane)
        if (dest & (8 >> lane))
            store_data(e, value, b.CreateAdd(address, e.const_i32(4 * lane)));
}

llvm::Value* call_read_vif_reg(GuestEmitter& e, std::uint32_t code) {
    return e.call_with_context(0, e.i32(), {e.const_i32(code)});
}

void add_to_vi(GuestEmitter& e, unsigned reg, std::int32_t amount) {
    // Keeps VI0 unwritten, judging by the low four bits of the field. The sum is 32 bits wide, so
    // 0 minus 1 gives 0xFFFFFFFF, which vu_address turns into the last quadword.
    if ((reg & 15) != 0)
        e.store_vi(reg,
                   e.builder().CreateAdd(e.load_vi(reg), e.const_i32(static_cast<std::uint32_t>(amount))));
}

// Loads and stores.

void vu_lq(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    load_vf_from_vu(e, vu_address(e, insn, f.is(), imm11(f.word), 0), f.dest(), f.ft());
}

void vu_sq(GuestEmitter& e, const VuLowerInsn& insn) {
    // Stores swap the field roles of loads: the address base is in the it field and the data
    // register in fs.
    const Insn f = fields_of(insn);
    store_vf_to_vu(e, vu_address(e, insn, f.it(), imm11(f.word), 0), f.dest(), f.fs());
}

void vu_ilw(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    // With VI0 as target the load itself is left out. Otherwise the whole 32-bit word goes to the
    // register, not just its low half.
    if (f.it() != 0)
        e.store_vi(f.it(),
                   load_data(e, e.i32(), vu_address(e, insn, f.is(), imm11(f.word), lane_offset(f.dest()))));
}

void vu_isw(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    store_vi_to_vu(e, vu_address(e, insn, f.is(), imm11(f.word), 0), f.dest(), f.it());
}

void vu_lqi(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    // The access uses the old pointer and the increment follows: VI 5 reads at 0x50 and leaves 6.
    // The pointer moves even when ft or dest is 0 and nothing is loaded.
    load_vf_from_vu(e, register_address(e, insn, f.is(), 0), f.dest(), f.ft());
    add_to_vi(e, f.is(), 1);
}

void vu_sqi(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    store_vf_to_vu(e, register_address(e, insn, f.it(), 0), f.dest(), f.fs());
    add_to_vi(e, f.it(), 1);
}

void vu_lqd(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    // The decrement must be emitted first, because register_address loads the register again: VI 5
    // reads at 0x40 and leaves 4.
    add_to_vi(e, f.is(), -1);
    load_vf_from_vu(e, register_address(e, insn, f.is(), 0), f.dest(), f.ft());
}

void vu_sqd(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    add_to_vi(e, f.it(), -1);
    store_vf_to_vu(e, register_address(e, insn, f.it(), 0), f.dest(), f.fs());
}

void vu_ilwr(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    if (f.it() != 0)
        e.store_vi(f.it(), load_data(e, e.i32(), register_address(e, insn, f.is(), lane_offset(f.dest()))));
}

void vu_iswr(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    store_vi_to_vu(e, register_address(e, insn, f.is(), 0), f.dest(), f.it());
}

// Integer immediates: 32-bit sums, not masked to 16 bits.

void vu_iaddiu(GuestEmitter& e, const VuLowerInsn& insn) {
    // The immediate is unsigned, 0 to 32767, hence the separate subtracting form. A carry stays in
    // the register: 0xFFFF + 1 gives 0x10000, which the branches and memory stores then see as 0.
    const Insn f = fields_of(insn);
    if (f.it() != 0)
        e.store_vi(f.it(), e.builder().CreateAdd(e.load_vi(f.is()), e.const_i32(imm15(f.word))));
}

void vu_isubiu(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    if (f.it() != 0)
        e.store_vi(f.it(), e.builder().CreateSub(e.load_vi(f.is()), e.const_i32(imm15(f.word))));
}

// Branches and jumps set the next pc; their delay pair ends the block, where the pc takes effect.

llvm::Value* branch_target(GuestEmitter& e, const VuLowerInsn& insn) {
    return e.const_i32(vu_branch_target(insn.address, insn.pair.lower));
}

// The return pair, in units of 8 bytes.
llvm::Value* link_value(GuestEmitter& e, const VuLowerInsn& insn) {
    // Skips the branch and its delay pair, 8 bytes each: a branch at 0x100 links 0x110 >> 3 =
    // 0x22, which register_target shifts back to 0x110.
    return e.const_i32((insn.address + 16) >> 3);
}

llvm::Value* register_target(GuestEmitter& e, unsigned reg) {
    llvm::IRBuilder<>& b = e.builder();
    // The cut to 16 bits comes before the shift, or stray upper bits of the register would end up
    // in the target.
    return b.CreateShl(b.CreateAnd(e.load_vi(reg), vi_bits), 3);
}

void vu_b(GuestEmitter& e, const VuLowerInsn& insn) {
    // A null condition makes the transfer unconditional.
    insn.set_next_address(branch_target(e, insn), nullptr);
}

void vu_bal(GuestEmitter& e, const VuLowerInsn& insn) {
    e.store_vi(fields_of(insn).it(), link_value(e, insn));
    insn.set_next_address(branch_target(e, insn), nullptr);
}

void vu_jr(GuestEmitter& e, const VuLowerInsn& insn) {
    insn.set_next_address(register_target(e, fields_of(insn).is()), nullptr);
}

// The target is read before the link is written, so it may be the same register.
void vu_jalr(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    llvm::Value* target = register_target(e, f.is());
    e.store_vi(f.it(), link_value(e, insn));
    insn.set_next_address(target, nullptr);
}

void vu_conditional_branch(GuestEmitter& e, const VuLowerInsn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    const Insn f = fields_of(insn);
    // Comparisons are made on 16 bits, signed where order matters: 0x10000 equals zero and 0xFFFF
    // counts as -1. Comparing the full registers would let leftover carries decide the branch.
    llvm::Value* s = b.CreateTrunc(e.load_vi(f.is()), b.getInt16Ty());
    llvm::Value* zero = b.getInt16(0);
    llvm::Value* condition = nullptr;
    switch (insn.pair.lower_op) {
    case vl_ibeq:
        condition = b.CreateICmpEQ(s, b.CreateTrunc(e.load_vi(f.it()), b.getInt16Ty()));
        break;
    case vl_ibne:
        condition = b.CreateICmpNE(s, b.CreateTrunc(e.load_vi(f.it()), b.getInt16Ty()));
        break;
    case vl_ibltz:
        condition = b.CreateICmpSLT(s, zero);
        break;
    case vl_ibgtz:
        condition = b.CreateICmpSGT(s, zero);
        break;
    case vl_iblez:
        condition = b.CreateICmpSLE(s, zero);
        break;
    // Any op not named above is treated as ibgez, so a new branch routed here needs its own case.
    default: // ibgez
        condition = b.CreateICmpSGE(s, zero);
        break;
    }
    // The condition is computed here, from the registers as they stand at the branch, although the
    // pc takes effect only after the delay pair.
    insn.set_next_address(branch_target(e, insn), condition);
}

// The random-number register R: 23 bits.

llvm::Value* lane_bits(GuestEmitter& e, const Insn& f) {
    // The lane's bit pattern, not its converted value: 1.0 is 0x3F800000, whose low 23 bits are
    // zero, so initialising from it leaves R at 0.
    return e.to_int(e.load_vf_lane(f.fs(), f.fsf()));
}

void set_r(GuestEmitter& e, llvm::Value* value) {
    // The writes of R in these handlers all pass through this mask. vu_rget depends on it, because
    // a bit above 22 would disturb the exponent it ORs in.
    e.store_context(e.builder().CreateAnd(value, r_bits), e.config().r);
}

void vu_rinit(GuestEmitter& e, const VuLowerInsn& insn) {
    set_r(e, lane_bits(e, fields_of(insn)));
}

void vu_rxor(GuestEmitter& e, const VuLowerInsn& insn) {
    set_r(e, e.builder().CreateXor(lane_bits(e, fields_of(insn)), e.load_context(e.i32(), e.config().r)));
}

void vu_rget(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    if (f.ft() == 0)
        return;
    // R 0 gives 1.0 and R 0x400000 gives 0x3FC00000, which is 1.5.
    llvm::Value* bits = e.builder().CreateOr(e.load_context(e.i32(), e.config().r), one_bits);
    e.store_vf(f.ft(), e.splat_int(bits), f.dest());
}

void vu_rnext(GuestEmitter& e, const VuLowerInsn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* r = e.load_context(e.i32(), e.config().r);
    // A shift register with feedback: bits 4 and 22 are XORed and the result enters at bit 0, left
    // empty by the shift. R 0x10 becomes 0x21, 0x400000 becomes 1, and 0 stays 0.
    llvm::Value* feedback =
        b.CreateXor(b.CreateAnd(b.CreateLShr(r, 4), 1), b.CreateAnd(b.CreateLShr(r, 22), 1));
    set_r(e, b.CreateXor(b.CreateShl(r, 1), feedback));
    // vu_rget loads R from the context, so the new value must be stored before this. R advances
    // even when ft is 0 and no register is written.
    vu_rget(e, insn);
}

// The clip flag: readers see the newest value visible at the pair's cycle; the result goes to VI1.

llvm::Value* clip_word_at(GuestEmitter& e, const VuLowerInsn& insn) {
    // Must come before the load, which would otherwise return a word not yet brought up to this
    // pair's cycle.
    resolve_clip_at(e, insn.cycle);
    return e.load_context(e.i32(), e.config().clip_flag);
}

void set_vi1(GuestEmitter& e, llvm::Value* condition) {
    e.store_vi(1, e.builder().CreateZExt(condition, e.i32()));
}

void vu_fceq(GuestEmitter& e, const VuLowerInsn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    set_vi1(e, b.CreateICmpEQ(b.CreateAnd(clip_word_at(e, insn), clip_bits),
                              e.const_i32(imm24(insn.pair.lower))));
}

void vu_fcand(GuestEmitter& e, const VuLowerInsn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    // True if any selected bit is set: an immediate of 0x3F asks whether the newest point failed
    // any of its six tests.
    set_vi1(e, b.CreateICmpNE(b.CreateAnd(clip_word_at(e, insn), imm24(insn.pair.lower)), e.const_i32(0)));
}

void vu_fcor(GuestEmitter& e, const VuLowerInsn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    // The immediate fills in the bits to ignore: 0xFFFFFE gives 1 only if bit 0, the newest x >
    // +w, is set.
    llvm::Value* either = b.CreateOr(clip_word_at(e, insn), imm24(insn.pair.lower));
    set_vi1(e, b.CreateICmpEQ(b.CreateAnd(either, clip_bits), e.const_i32(clip_bits)));
}

void vu_fcget(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    if (f.it() != 0)
        e.store_vi(f.it(), e.builder().CreateAnd(clip_word_at(e, insn), clip_last_two));
}

void vu_fcset(GuestEmitter& e, const VuLowerInsn& insn) {
    // Replaces all four judgements at once, where vu_clip shifts in a single one.
    set_clip_word(e, e.const_i32(imm24(insn.pair.lower)));
}

// The runtime: VIF1's TOP and ITOP, and the address of the next GIF packet.

void vu_xtop(GuestEmitter& e, const VuLowerInsn& insn) {
    e.store_vi(fields_of(insn).it(), call_read_vif_reg(e, insn.constants.xtop_code));
}

void vu_xitop(GuestEmitter& e, const VuLowerInsn& insn) {
    const Insn f = fields_of(insn);
    if (f.it() != 0)
        e.store_vi(f.it(), call_read_vif_reg(e, insn.constants.xitop_code));
}

// The kick itself follows a pair later, from the driver.
void vu_xgkick(GuestEmitter& e, const VuLowerInsn& insn) {
    // The register's value is captured now, so later changes to it do not move the packet. It is
    // stored as read, with no shift or mask.
    e.store_context(e.load_vi(fields_of(insn).is()), insn.layout.xgkick);
}

// Lower ops that are COP2 macro ops under another id: the lower word has the macro field layout.
constexpr std::pair<std::uint8_t, std::uint16_t> macro_twins[] = {
    {vl_iadd, op_viadd}, {vl_isub, op_visub},   {vl_iaddi, op_viaddi}, {vl_iand, op_viand},
    {vl_ior, op_vior},   {vl_move, op_vmove},   {vl_mr32, op_vmr32},   {vl_div, op_vdiv},
    {vl_sqrt, op_vsqrt}, {vl_rsqrt, op_vrsqrt}, {vl_waitq, op_vwaitq}, {vl_mtir, op_vmtir},
    {vl_mfir, op_vmfir},
};

constexpr std::array<std::uint16_t, vl_count> make_twin_ids() {
    // Ids without a twin stay 0 and nothing here checks for that, so each op given vu_macro_twin
    // in the rows needs an entry in macro_twins as well.
    std::array<std::uint16_t, vl_count> ids{};
    for (const auto& [lower, macro] : macro_twins)
        ids[lower] = macro;
    return ids;
}
constexpr std::array<std::uint16_t, vl_count> twin_ids = make_twin_ids();

void translate_vu_op(GuestEmitter& e, std::uint16_t macro, std::uint32_t lower) {
    Insn insn;
    insn.word = vu_macro_word(lower);
    insn.op = macro;
    // Passing the current form back keeps the pair's settings in force, such as the cycle offset
    // from which start_q_operation works out when Q is ready.
    if (!emit_vector_op(e, insn, e.vu_form()))
        fail("no translation for {}", op_name(macro));
}

void vu_macro_twin(GuestEmitter& e, const VuLowerInsn& insn) {
    translate_vu_op(e, twin_ids[insn.pair.lower_op], insn.pair.lower);
}

// The size is written out, so adding an op means raising it along with the new row.
constexpr std::array<VuLowerRow, 47> rows = {{
    {vl_lq, vu_lq},
    {vl_sq, vu_sq},
    {vl_ilw, vu_ilw},
    {vl_isw, vu_isw},
    {vl_iaddiu, vu_iaddiu},
    {vl_isubiu, vu_isubiu},
    {vl_fceq, vu_fceq},
    {vl_fcset, vu_fcset},
    {vl_fcand, vu_fcand},
    {vl_fcor, vu_fcor},
    {vl_fcget, vu_fcget},
    {vl_b, vu_b},
    {vl_bal, vu_bal},
    {vl_jr, vu_jr},
    {vl_jalr, vu_jalr},
    {vl_lqi, vu_lqi},
    {vl_sqi, vu_sqi},
    {vl_lqd, vu_lqd},
    {vl_sqd, vu_sqd},
    {vl_ilwr, vu_ilwr},
    {vl_iswr, vu_iswr},
    {vl_rinit, vu_rinit},
    {vl_rxor, vu_rxor},
    {vl_rnext, vu_rnext},
    {vl_rget, vu_rget},
    {vl_xtop, vu_xtop},
    {vl_xitop, vu_xitop},
    {vl_xgkick, vu_xgkick},
    {vl_ibeq, vu_conditional_branch},
    {vl_ibne, vu_conditional_branch},
    {vl_ibltz, vu_conditional_branch},
    {vl_ibgtz, vu_conditional_branch},
    {vl_iblez, vu_conditional_branch},
    {vl_ibgez, vu_conditional_branch},
    {vl_iadd, vu_macro_twin},
    {vl_isub, vu_macro_twin},
    {vl_iaddi, vu_macro_twin},
    {vl_iand, vu_macro_twin},
    {vl_ior, vu_macro_twin},
    {vl_move, vu_macro_twin},
    {vl_mr32, vu_macro_twin},
    {vl_div, vu_macro_twin},
    {vl_sqrt, vu_macro_twin},
    {vl_rsqrt, vu_macro_twin},
    {vl_waitq, vu_macro_twin},
    {vl_mtir, vu_macro_twin},
    {vl_mfir, vu_macro_twin},
}};
constexpr std::array<VuLowerHandler, vl_count> handlers = handlers_by_op<vl_count>(rows);

} // namespace

std::span<const VuLowerRow> vu_lower_rows() {
    return rows;
}

void translate_vu_lower(GuestEmitter& e, const VuLowerInsn& insn) {
    // A pair with an immediate has no lower instruction to decode, so this test must come before
    // lower_op is used.
    if (insn.pair.has_immediate() || insn.pair.lower == vu_lower_nop)
        return;
    const std::uint8_t op = insn.pair.lower_op;
    // The range test guards the table index, and ops without a row have a null handler. The call
    // below relies on fail not returning.
    if (op >= vl_count || handlers[op] == nullptr)
        fail("no translation for the lower op {}", vu_lower_name(op));
    handlers[op](e, insn);
}

} // namespace qor
