// FPU (COP1) instructions: moves, single-precision arithmetic with the accumulator, comparisons and
// conversions. Operands of arithmetic are clamped to the largest finite value; results are stored as
// the host computes them in the runtime's mode (round toward zero, flush-to-zero, denormals-are-zero),
// where an overflow already gives the largest finite value. No arithmetic writes FCR31.
#include "recomp/translate/ops/ops.h"

#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/Intrinsics.h>

namespace qor {

namespace {

using llvm::CmpInst;
using llvm::Instruction;

constexpr std::uint32_t float_max = 0x7F7FFFFF;
constexpr std::uint32_t sign_bit = 0x80000000;
constexpr std::uint32_t exponent_bits = 0x7F800000;
constexpr std::uint32_t fcr31_writable = 0x0083C078;
constexpr std::uint32_t fcr0_value = 0x2E30;
// 2^31: every float of at least this magnitude is beyond the signed 32-bit range.
constexpr std::uint32_t int_range_end = 0x4F000000;

// The result goes to FPR fd or to the accumulator; the multiply-add forms then add the rounded
// product to the accumulator, or subtract it, in a second rounding.
enum class Into : std::uint8_t { fd, acc };
constexpr auto no_accumulate = Instruction::BinaryOpsEnd;

struct ArithmeticRow {
    Instruction::BinaryOps operation = Instruction::FAdd;
    Instruction::BinaryOps accumulate = no_accumulate;
    Into into = Into::fd;
};

constexpr std::pair<std::uint16_t, ArithmeticRow> arithmetic_rows[] = {
    {op_add_s, {Instruction::FAdd, no_accumulate, Into::fd}},
    {op_sub_s, {Instruction::FSub, no_accumulate, Into::fd}},
    {op_mul_s, {Instruction::FMul, no_accumulate, Into::fd}},
    {op_adda_s, {Instruction::FAdd, no_accumulate, Into::acc}},
    {op_suba_s, {Instruction::FSub, no_accumulate, Into::acc}},
    {op_mula_s, {Instruction::FMul, no_accumulate, Into::acc}},
    {op_madd_s, {Instruction::FMul, Instruction::FAdd, Into::fd}},
    {op_msub_s, {Instruction::FMul, Instruction::FSub, Into::fd}},
    {op_madda_s, {Instruction::FMul, Instruction::FAdd, Into::acc}},
    {op_msuba_s, {Instruction::FMul, Instruction::FSub, Into::acc}},
};
constexpr auto arithmetic_table = rows_by_op(arithmetic_rows);

// mov.s, abs.s and neg.s work on the raw bits: (bits & keep) ^ flip.
struct SignRow {
    std::uint32_t keep = 0;
    std::uint32_t flip = 0;
};

constexpr std::pair<std::uint16_t, SignRow> sign_rows[] = {
    {op_mov_s, {0xFFFFFFFF, 0}},
    {op_abs_s, {~sign_bit, 0}},
    {op_neg_s, {0xFFFFFFFF, sign_bit}},
};
constexpr auto sign_table = rows_by_op(sign_rows);

// The comparisons' conditions. After clamping no operand is a NaN, so ordered predicates are plain
// comparisons.
constexpr std::pair<std::uint16_t, CmpInst::Predicate> predicate_rows[] = {
    {op_c_f_s, CmpInst::FCMP_FALSE},
    {op_c_eq_s, CmpInst::FCMP_OEQ},
    {op_c_lt_s, CmpInst::FCMP_OLT},
    {op_c_le_s, CmpInst::FCMP_OLE},
};
constexpr auto predicate_table = rows_by_op(predicate_rows);

// The value of an FPR for arithmetic: clamped, and opaque to LLVM.
llvm::Value* read_fpr(GuestEmitter& e, unsigned n) {
    return e.runtime_value(e.clamped_float(e.read_fpr_bits(n)));
}

void translate_fpu_transfer(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    switch (insn.op) {
    case op_mfc1:
        return e.write_gpr_sext(insn.rt(), e.read_fpr_bits(insn.fs()));
    case op_mtc1:
        return e.write_fpr(insn.fs(), e.read_gpr32(insn.rt()));
    case op_cfc1:
        // FCR0 (the implementation number) is a constant; every register from 16 up reads as FCR31.
        if (insn.fs() < 16)
            return e.write_gpr(insn.rt(), e.const_i64(fcr0_value));
        return e.write_gpr_sext(insn.rt(), e.load_context(e.i32(), e.config().fcr31));
    case op_ctc1: {
        if (insn.fs() != 31)
            return;
        llvm::Value* kept = b.CreateAnd(e.load_context(e.i32(), e.config().fcr31), ~fcr31_writable);
        llvm::Value* written = b.CreateAnd(e.read_gpr32(insn.rt()), fcr31_writable);
        return e.store_context(b.CreateOr(kept, written), e.config().fcr31);
    }
    }
}

void translate_fpu_memory(GuestEmitter& e, const Insn& insn) {
    if (insn.op == op_lwc1)
        return e.write_fpr(insn.ft(), e.load(e.address(insn), 4));
    e.store(e.address(insn), e.read_fpr_bits(insn.ft()), 4);
}

void translate_fpu_sign(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    const SignRow& row = sign_table[insn.op];
    llvm::Value* kept = b.CreateAnd(e.read_fpr_bits(insn.fs()), row.keep);
    e.write_fpr(insn.fd(), b.CreateXor(kept, row.flip));
}

void translate_fpu_arithmetic(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    const ArithmeticRow& row = arithmetic_table[insn.op];
    llvm::Value* fs = read_fpr(e, insn.fs());
    llvm::Value* ft = read_fpr(e, insn.ft());
    llvm::Value* result = e.finite_result(b.CreateBinOp(row.operation, fs, ft));
    if (row.accumulate != no_accumulate) {
        llvm::Value* acc = e.runtime_value(e.clamped_float(e.load_context(e.i32(), e.config().fpu_acc)));
        result = e.finite_result(b.CreateBinOp(row.accumulate, acc, result));
    }
    if (row.into == Into::acc)
        return e.store_context(e.to_int(result), e.config().fpu_acc);
    e.write_fpr(insn.fd(), e.to_int(result));
}

// A divisor that is zero or denormal gives the largest finite value with the quotient's sign, taken
// from the raw sign bits.
void translate_fpu_divide(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* fs_bits = e.read_fpr_bits(insn.fs());
    llvm::Value* ft_bits = e.read_fpr_bits(insn.ft());
    llvm::Value* zero_divisor = b.CreateICmpEQ(b.CreateAnd(ft_bits, exponent_bits), e.const_i32(0));
    llvm::Value* quotient_sign = b.CreateAnd(b.CreateXor(fs_bits, ft_bits), sign_bit);
    llvm::Value* special = b.CreateOr(quotient_sign, float_max);
    llvm::Value* quotient = b.CreateFDiv(read_fpr(e, insn.fs()), read_fpr(e, insn.ft()));
    e.write_fpr(insn.fd(), b.CreateSelect(zero_divisor, special, e.to_int(quotient)));
}

// fs / sqrt(|ft|) rounded once, as the console does (5 / sqrt 25 is exactly 1): computed in double
// precision, where the runtime's truncation of the quotient to single precision is the only rounding
// that shows. The root of |ft|, as sqrt.s takes it: the console has no NaN. A zero or denormal ft
// gives the largest finite value with the sign of fs alone.
void translate_fpu_rsqrt(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* ft_bits = e.read_fpr_bits(insn.ft());
    llvm::Value* zero_divisor = b.CreateICmpEQ(b.CreateAnd(ft_bits, exponent_bits), e.const_i32(0));
    llvm::Value* special = b.CreateOr(b.CreateAnd(e.read_fpr_bits(insn.fs()), sign_bit), float_max);
    llvm::Type* wide = b.getDoubleTy();
    llvm::Value* dividend = b.CreateFPExt(read_fpr(e, insn.fs()), wide);
    llvm::Value* divisor = b.CreateFPExt(read_fpr(e, insn.ft()), wide);
    llvm::Value* root =
        b.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, b.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, divisor));
    llvm::Value* quotient = b.CreateFPTrunc(b.CreateFDiv(dividend, root), e.float_type());
    e.write_fpr(insn.fd(), b.CreateSelect(zero_divisor, special, e.to_int(quotient)));
}

void translate_fpu_sqrt(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* magnitude = b.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, read_fpr(e, insn.ft()));
    e.write_fpr(insn.fd(),
                e.to_int(e.finite_result(b.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, magnitude))));
}

// max.s and min.s order the clamped bit patterns as sign-magnitude integers (so -0 < +0) and keep one
// of them unchanged, a denormal included; the host's float max and min would read a denormal as 0
// under denormals-are-zero. On equal patterns both give ft.
void translate_fpu_select(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    auto clamped = [&](unsigned n) {
        llvm::Value* bits = e.read_fpr_bits(n);
        bits = b.CreateBinaryIntrinsic(llvm::Intrinsic::smin, bits, e.const_i32(float_max));
        return b.CreateBinaryIntrinsic(llvm::Intrinsic::umin, bits, e.const_i32(float_max | sign_bit));
    };
    // Negative patterns with their magnitude bits flipped order as two's-complement integers.
    auto key = [&](llvm::Value* bits) {
        llvm::Value* magnitude_flip = b.CreateAnd(b.CreateAShr(bits, 31), ~sign_bit);
        return b.CreateXor(bits, magnitude_flip);
    };
    llvm::Value* fs = clamped(insn.fs());
    llvm::Value* ft = clamped(insn.ft());
    llvm::Value* keep_fs =
        insn.op == op_max_s ? b.CreateICmpSGT(key(fs), key(ft)) : b.CreateICmpSLT(key(fs), key(ft));
    e.write_fpr(insn.fd(), b.CreateSelect(keep_fs, fs, ft));
}

void translate_fpu_compare(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    e.set_fpu_condition(
        b.CreateFCmp(predicate_table[insn.op], read_fpr(e, insn.fs()), read_fpr(e, insn.ft())));
}

// cvt.w.s truncates toward zero and saturates by the sign bit beyond the 32-bit range, infinities
// and NaNs included (the raw bits, not clamped).
void translate_fpu_convert(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* bits = e.read_fpr_bits(insn.fs());
    if (insn.op == op_cvt_s_w)
        return e.write_fpr(insn.fd(), e.to_int(b.CreateSIToFP(e.runtime_value(bits), e.float_type())));
    llvm::Value* in_range = b.CreateICmpULT(b.CreateAnd(bits, ~sign_bit), e.const_i32(int_range_end));
    llvm::Value* saturated = b.CreateXor(b.CreateAShr(bits, 31), e.const_i32(~sign_bit));
    llvm::Value* truncated = b.CreateFPToSI(e.to_float(bits), e.i32());
    e.write_fpr(insn.fd(), b.CreateSelect(in_range, truncated, saturated));
}

constexpr auto rows =
    join_rows(rows_for(arithmetic_rows, translate_fpu_arithmetic), rows_for(sign_rows, translate_fpu_sign),
              std::to_array<OpRow>({
                  {op_mfc1, translate_fpu_transfer},
                  {op_mtc1, translate_fpu_transfer},
                  {op_cfc1, translate_fpu_transfer},
                  {op_ctc1, translate_fpu_transfer},
                  {op_lwc1, translate_fpu_memory},
                  {op_swc1, translate_fpu_memory},
                  {op_div_s, translate_fpu_divide},
                  {op_rsqrt_s, translate_fpu_rsqrt},
                  {op_sqrt_s, translate_fpu_sqrt},
                  {op_max_s, translate_fpu_select},
                  {op_min_s, translate_fpu_select},
                  {op_c_f_s, translate_fpu_compare},
                  {op_c_eq_s, translate_fpu_compare},
                  {op_c_lt_s, translate_fpu_compare},
                  {op_c_le_s, translate_fpu_compare},
                  {op_cvt_w_s, translate_fpu_convert},
                  {op_cvt_s_w, translate_fpu_convert},
              }));

} // namespace

std::span<const OpRow> fpu_rows() {
    return rows;
}

} // namespace qor
