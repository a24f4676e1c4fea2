// The translated subset of the MMI parallel instructions, on all 128 bits of a GPR seen as a vector
// of lanes, and the shift-amount register with the funnel shift qfsrv.
#include "recomp/translate/ops/ops.h"

#include <llvm/IR/Intrinsics.h>

#include <algorithm>
#include <array>

namespace qor {

namespace {

llvm::Type* lanes_type(GuestEmitter& t, unsigned lane_bits) {
    return llvm::FixedVectorType::get(t.builder().getIntNTy(lane_bits), 128 / lane_bits);
}

// GPR n as a vector of lanes, lane 0 at bit 0.
llvm::Value* read_lanes(GuestEmitter& t, unsigned n, unsigned lane_bits) {
    llvm::IRBuilder<>& b = t.builder();
    llvm::Value* halves = llvm::PoisonValue::get(lanes_type(t, 64));
    halves = b.CreateInsertElement(halves, t.read_gpr(n), std::uint64_t{0});
    halves = b.CreateInsertElement(halves, t.read_gpr_hi(n), std::uint64_t{1});
    return b.CreateBitCast(halves, lanes_type(t, lane_bits));
}

void write_lanes(GuestEmitter& t, unsigned n, llvm::Value* lanes) {
    llvm::IRBuilder<>& b = t.builder();
    llvm::Value* halves = b.CreateBitCast(lanes, lanes_type(t, 64));
    t.write_gpr(n, b.CreateExtractElement(halves, std::uint64_t{0}));
    t.write_gpr_hi(n, b.CreateExtractElement(halves, std::uint64_t{1}));
}

// Lane-wise rd = rs op rt; no saturation and no carry between lanes.
enum class LaneOp : std::uint8_t { add, sub, smax, smin, bit_and, bit_or, bit_xor, bit_nor };

struct LaneRow {
    unsigned lane_bits = 64;
    LaneOp operation = LaneOp::add;
};

constexpr std::pair<std::uint16_t, LaneRow> lane_rows[] = {
    {op_paddw, {32, LaneOp::add}},  {op_psubw, {32, LaneOp::sub}},    {op_pmaxw, {32, LaneOp::smax}},
    {op_pminw, {32, LaneOp::smin}}, {op_psubb, {8, LaneOp::sub}},     {op_pand, {64, LaneOp::bit_and}},
    {op_por, {64, LaneOp::bit_or}}, {op_pxor, {64, LaneOp::bit_xor}}, {op_pnor, {64, LaneOp::bit_nor}},
};
constexpr auto lane_table = rows_by_op(lane_rows);

llvm::Value* lane_operation(llvm::IRBuilder<>& b, LaneOp operation, llvm::Value* x, llvm::Value* y) {
    switch (operation) {
    case LaneOp::add:
        return b.CreateAdd(x, y);
    case LaneOp::sub:
        return b.CreateSub(x, y);
    case LaneOp::smax:
        return b.CreateBinaryIntrinsic(llvm::Intrinsic::smax, x, y);
    case LaneOp::smin:
        return b.CreateBinaryIntrinsic(llvm::Intrinsic::smin, x, y);
    case LaneOp::bit_and:
        return b.CreateAnd(x, y);
    case LaneOp::bit_or:
        return b.CreateOr(x, y);
    case LaneOp::bit_xor:
        return b.CreateXor(x, y);
    case LaneOp::bit_nor:
        return b.CreateNot(b.CreateOr(x, y));
    }
    return nullptr;
}

// Lane permutations: result lane i is lane mask[i] of rt:rs, where lanes of rt come first (indices
// below the lane count) and those of rs after them.
struct ShuffleRow {
    unsigned lane_bits = 64;
    std::array<int, 8> mask{}; // the first 128 / lane_bits entries are used
};

constexpr std::pair<std::uint16_t, ShuffleRow> shuffle_rows[] = {
    {op_pextlw, {32, {0, 4, 1, 5}}},
    {op_pextuw, {32, {2, 6, 3, 7}}},
    {op_pcpyld, {64, {0, 2}}},
    {op_pcpyud, {64, {3, 1}}},
    {op_pcpyh, {16, {0, 0, 0, 0, 4, 4, 4, 4}}},
    {op_pexew, {32, {2, 1, 0, 3}}},
    {op_prot3w, {32, {1, 2, 0, 3}}},
    {op_pexcw, {32, {0, 2, 1, 3}}},
};
constexpr auto shuffle_table = rows_by_op(shuffle_rows);

void translate_mmi_lanes(GuestEmitter& e, const Insn& insn) {
    const LaneRow& row = lane_table[insn.op];
    llvm::Value* rs = read_lanes(e, insn.rs(), row.lane_bits);
    llvm::Value* rt = read_lanes(e, insn.rt(), row.lane_bits);
    write_lanes(e, insn.rd(), lane_operation(e.builder(), row.operation, rs, rt));
}

void translate_mmi_shuffle(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    const ShuffleRow& row = shuffle_table[insn.op];
    llvm::Value* rt = read_lanes(e, insn.rt(), row.lane_bits);
    const unsigned lanes = 128 / row.lane_bits;
    llvm::ArrayRef<int> mask(row.mask.data(), lanes);
    // The permutations of rt alone (pcpyh, pexew, ...) read no rs: their rs field is no operand.
    const bool reads_rs = std::any_of(mask.begin(), mask.end(), [&](int lane) { return lane >= int(lanes); });
    llvm::Value* rs = reads_rs ? read_lanes(e, insn.rs(), row.lane_bits) : rt;
    write_lanes(e, insn.rd(), b.CreateShuffleVector(rt, rs, mask));
}

// pmfhi and pmflo: the 128-bit HI (HI, HI1) or LO (LO, LO1).
void translate_mmi_hilo(GuestEmitter& e, const Insn& insn) {
    bool hi = insn.op == op_pmfhi;
    llvm::Value* low = e.load_context(e.i64(), hi ? e.config().hi : e.config().lo);
    llvm::Value* high = e.load_context(e.i64(), hi ? e.config().hi1 : e.config().lo1);
    e.write_gpr(insn.rd(), low);
    e.write_gpr_hi(insn.rd(), high);
}

// Per word lane i: the even product E_i of the low halfwords and the odd product O_i of the high
// halfwords. LO, HI, LO1 and HI1 receive (E0, O0), (E1, O1), (E2, O2) and (E3, O3), also when rd is
// r0; rd receives the even products.
void translate_pmulth(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* rs = read_lanes(e, insn.rs(), 32);
    llvm::Value* rt = read_lanes(e, insn.rt(), 32);
    llvm::Value* sixteen = b.CreateVectorSplat(4, e.const_i32(16));
    auto low_half = [&](llvm::Value* x) { return b.CreateAShr(b.CreateShl(x, sixteen), sixteen); };
    llvm::Value* even = b.CreateMul(low_half(rs), low_half(rt));
    llvm::Value* odd = b.CreateMul(b.CreateAShr(rs, sixteen), b.CreateAShr(rt, sixteen));

    llvm::Value* pairs = b.CreateBitCast(b.CreateShuffleVector(even, odd, {0, 4, 1, 5, 2, 6, 3, 7}),
                                         llvm::FixedVectorType::get(e.i64(), 4));
    const std::uint32_t targets[] = {e.config().lo, e.config().hi, e.config().lo1, e.config().hi1};
    for (unsigned i = 0; i < 4; ++i)
        e.store_context(b.CreateExtractElement(pairs, std::uint64_t{i}), targets[i]);
    write_lanes(e, insn.rd(), even);
}

// SA holds a byte count 0-15, as on the console: mtsab stores bytes, mtsah halfwords as two bytes
// each, and qfsrv shifts by eight bits per byte.
void translate_shift_amount(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    switch (insn.op) {
    case op_mfsa:
        return e.write_gpr(insn.rd(), b.CreateZExt(e.load_context(e.i32(), e.config().sa), e.i64()));
    case op_mtsa:
        return e.store_context(b.CreateAnd(e.read_gpr32(insn.rs()), 15), e.config().sa);
    case op_mtsab:
    case op_mtsah: {
        bool bytes = insn.op == op_mtsab;
        llvm::Value* count = b.CreateXor(e.read_gpr32(insn.rs()), std::uint32_t{insn.uimm()});
        count = b.CreateAnd(count, bytes ? 15 : 7);
        return e.store_context(bytes ? count : b.CreateShl(count, 1), e.config().sa);
    }
    case op_qfsrv: {
        // Bytes SA to SA + 15 of rs:rt, rt when SA = 0.
        llvm::Type* i128 = b.getInt128Ty();
        llvm::Value* rt = b.CreateBitCast(read_lanes(e, insn.rt(), 64), i128);
        llvm::Value* rs = b.CreateBitCast(read_lanes(e, insn.rs(), 64), i128);
        llvm::Value* bytes = b.CreateAnd(e.load_context(e.i32(), e.config().sa), 15);
        llvm::Value* s = b.CreateZExt(b.CreateShl(bytes, 3), i128);
        llvm::Value* result = b.CreateIntrinsic(llvm::Intrinsic::fshr, {i128}, {rs, rt, s});
        return write_lanes(e, insn.rd(), b.CreateBitCast(result, lanes_type(e, 64)));
    }
    }
}

constexpr auto rows =
    join_rows(rows_for(lane_rows, translate_mmi_lanes), rows_for(shuffle_rows, translate_mmi_shuffle),
              std::to_array<OpRow>({
                  {op_pmfhi, translate_mmi_hilo},
                  {op_pmflo, translate_mmi_hilo},
                  {op_pmulth, translate_pmulth},
                  {op_mfsa, translate_shift_amount, Rule::system_ops},
                  {op_mtsa, translate_shift_amount, Rule::system_ops},
                  {op_mtsab, translate_shift_amount, Rule::system_ops},
                  {op_mtsah, translate_shift_amount, Rule::system_ops},
                  {op_qfsrv, translate_shift_amount, Rule::system_ops},
              }));

} // namespace

std::span<const OpRow> mmi_rows() {
    return rows;
}

} // namespace qor
