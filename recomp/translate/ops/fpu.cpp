// FPU (COP1) instructions: moves, single-precision arithmetic with the accumulator, comparisons and
// conversions. Operands of arithmetic are clamped to the largest finite value; results are stored as
// the host computes them in the runtime's mode (round toward zero, flush-to-zero, denormals-are-zero),
// where an overflow already gives the largest finite value. No arithmetic writes FCR31.
#include "recomp/translate/ee/function_translator.h"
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
constexpr std::uint32_t condition_bit = 0x00800000;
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

// The comparisons' conditions, and when max.s and min.s keep fs (else ft, also on equal values).
// After clamping no operand is a NaN, so ordered predicates are plain comparisons.
constexpr std::pair<std::uint16_t, CmpInst::Predicate> predicate_rows[] = {
    {op_c_f_s, CmpInst::FCMP_FALSE}, {op_c_eq_s, CmpInst::FCMP_OEQ}, {op_c_lt_s, CmpInst::FCMP_OLT},
    {op_c_le_s, CmpInst::FCMP_OLE},  {op_max_s, CmpInst::FCMP_OGT},  {op_min_s, CmpInst::FCMP_OLT},
};
constexpr auto predicate_table = rows_by_op(predicate_rows);

} // namespace

llvm::Value* FunctionTranslator::read_fpr_bits(unsigned n) {
    return load_context(i32_, config_.fpr_base + 4 * n);
}

llvm::Value* FunctionTranslator::read_fpr(unsigned n) {
    return runtime_value(clamp_float(read_fpr_bits(n)));
}

// +infinity and positive NaNs become +Fmax, -infinity and negative NaNs -Fmax; every other pattern,
// denormals included, stays as it is. Tested as a float class rather than with integer minimums: the
// value stays in a vector register, and the test folds away where LLVM knows the value is finite.
llvm::Value* FunctionTranslator::clamp_float(llvm::Value* bits) {
    // One float for a word, a float vector for a vector of words.
    llvm::Type* type = float_;
    if (auto* lanes = llvm::dyn_cast<llvm::VectorType>(bits->getType()))
        type = llvm::VectorType::get(float_, lanes->getElementCount());
    llvm::Value* value = builder_.CreateBitCast(bits, type);
    llvm::Value* special = builder_.createIsFPClass(value, llvm::fcNan | llvm::fcInf);
    llvm::Value* largest =
        llvm::ConstantFP::get(type, llvm::APFloat::getLargest(llvm::APFloat::IEEEsingle()));
    return builder_.CreateSelect(special, builder_.CreateCopySign(largest, value), value);
}

llvm::Value* FunctionTranslator::runtime_value(llvm::Value* value) {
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
llvm::Value* FunctionTranslator::finite_result(llvm::Value* value) {
    if (auto* operation = llvm::dyn_cast<llvm::Instruction>(value);
        operation && config_.opaque_float_operands) {
        operation->setHasNoNaNs(true);
        operation->setHasNoInfs(true);
    }
    return value;
}

llvm::Value* FunctionTranslator::fpu_condition() {
    return builder_.CreateICmpNE(builder_.CreateAnd(load_context(i32_, config_.fcr31), condition_bit),
                                 const_i32(0));
}

void FunctionTranslator::set_fpu_condition(llvm::Value* condition) {
    llvm::Value* fcr31 = load_context(i32_, config_.fcr31);
    llvm::Value* set = builder_.CreateOr(fcr31, condition_bit);
    llvm::Value* cleared = builder_.CreateAnd(fcr31, ~condition_bit);
    store_context(builder_.CreateSelect(condition, set, cleared), config_.fcr31);
}

void FunctionTranslator::translate_fpu_transfer(const Insn& insn, std::uint32_t, bool) {
    switch (insn.op) {
    case op_mfc1:
        return write_gpr_sext(insn.rt(), read_fpr_bits(insn.fs()));
    case op_mtc1:
        return write_fpr(insn.fs(), read_gpr32(insn.rt()));
    case op_cfc1:
        // FCR0 (the implementation number) is a constant; every register from 16 up reads as FCR31.
        if (insn.fs() < 16)
            return write_gpr(insn.rt(), const_i64(fcr0_value));
        return write_gpr_sext(insn.rt(), load_context(i32_, config_.fcr31));
    case op_ctc1: {
        if (insn.fs() != 31)
            return;
        llvm::Value* kept = builder_.CreateAnd(load_context(i32_, config_.fcr31), ~fcr31_writable);
        llvm::Value* written = builder_.CreateAnd(read_gpr32(insn.rt()), fcr31_writable);
        return store_context(builder_.CreateOr(kept, written), config_.fcr31);
    }
    }
}

void FunctionTranslator::translate_fpu_memory(const Insn& insn, std::uint32_t address, bool in_delay_slot) {
    if (insn.op == op_lwc1)
        return write_fpr(insn.ft(), load_sized(this->address(insn), 4));
    store_sized(this->address(insn), read_fpr_bits(insn.ft()), 4, address + 4, in_delay_slot);
}

void FunctionTranslator::translate_fpu_sign(const Insn& insn, std::uint32_t, bool) {
    const SignRow& row = sign_table[insn.op];
    llvm::Value* kept = builder_.CreateAnd(read_fpr_bits(insn.fs()), row.keep);
    write_fpr(insn.fd(), builder_.CreateXor(kept, row.flip));
}

void FunctionTranslator::translate_fpu_arithmetic(const Insn& insn, std::uint32_t, bool) {
    const ArithmeticRow& row = arithmetic_table[insn.op];
    llvm::Value* fs = read_fpr(insn.fs());
    llvm::Value* ft = read_fpr(insn.ft());
    llvm::Value* result = finite_result(builder_.CreateBinOp(row.operation, fs, ft));
    if (row.accumulate != no_accumulate) {
        llvm::Value* acc = runtime_value(clamp_float(load_context(i32_, config_.fpu_acc)));
        result = finite_result(builder_.CreateBinOp(row.accumulate, acc, result));
    }
    if (row.into == Into::acc)
        return store_context(to_int(result), config_.fpu_acc);
    write_fpr(insn.fd(), to_int(result));
}

// A divisor that is zero or denormal gives the largest finite value with the quotient's sign, taken
// from the raw sign bits. rsqrt.s takes the root of |ft|, as sqrt.s does: the console has no NaN.
void FunctionTranslator::translate_fpu_divide(const Insn& insn, std::uint32_t, bool) {
    llvm::Value* fs_bits = read_fpr_bits(insn.fs());
    llvm::Value* ft_bits = read_fpr_bits(insn.ft());
    llvm::Value* zero_divisor =
        builder_.CreateICmpEQ(builder_.CreateAnd(ft_bits, exponent_bits), const_i32(0));
    llvm::Value* quotient_sign = builder_.CreateAnd(builder_.CreateXor(fs_bits, ft_bits), sign_bit);
    llvm::Value* special = builder_.CreateOr(quotient_sign, float_max);

    llvm::Value* dividend = read_fpr(insn.fs());
    llvm::Value* divisor = read_fpr(insn.ft());
    llvm::Value* quotient;
    if (insn.op == op_div_s) {
        quotient = builder_.CreateFDiv(dividend, divisor);
    } else {
        llvm::Value* root = builder_.CreateUnaryIntrinsic(
            llvm::Intrinsic::sqrt, builder_.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, divisor));
        quotient =
            builder_.CreateFMul(dividend, builder_.CreateFDiv(llvm::ConstantFP::get(float_, 1.0), root));
    }
    write_fpr(insn.fd(), builder_.CreateSelect(zero_divisor, special, to_int(quotient)));
}

void FunctionTranslator::translate_fpu_sqrt(const Insn& insn, std::uint32_t, bool) {
    llvm::Value* magnitude = builder_.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, read_fpr(insn.ft()));
    write_fpr(insn.fd(),
              to_int(finite_result(builder_.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, magnitude))));
}

void FunctionTranslator::translate_fpu_select(const Insn& insn, std::uint32_t, bool) {
    llvm::Value* fs = read_fpr(insn.fs());
    llvm::Value* ft = read_fpr(insn.ft());
    llvm::Value* keep_fs = builder_.CreateFCmp(predicate_table[insn.op], fs, ft);
    write_fpr(insn.fd(), to_int(builder_.CreateSelect(keep_fs, fs, ft)));
}

void FunctionTranslator::translate_fpu_compare(const Insn& insn, std::uint32_t, bool) {
    set_fpu_condition(
        builder_.CreateFCmp(predicate_table[insn.op], read_fpr(insn.fs()), read_fpr(insn.ft())));
}

// cvt.w.s truncates toward zero and saturates by the sign bit beyond the 32-bit range, infinities
// and NaNs included (the raw bits, not clamped).
void FunctionTranslator::translate_fpu_convert(const Insn& insn, std::uint32_t, bool) {
    llvm::Value* bits = read_fpr_bits(insn.fs());
    if (insn.op == op_cvt_s_w)
        return write_fpr(insn.fd(), to_int(builder_.CreateSIToFP(runtime_value(bits), float_)));
    llvm::Value* in_range =
        builder_.CreateICmpULT(builder_.CreateAnd(bits, ~sign_bit), const_i32(int_range_end));
    llvm::Value* saturated = builder_.CreateXor(builder_.CreateAShr(bits, 31), const_i32(~sign_bit));
    llvm::Value* truncated = builder_.CreateFPToSI(to_float(bits), i32_);
    write_fpr(insn.fd(), builder_.CreateSelect(in_range, truncated, saturated));
}

} // namespace qor
