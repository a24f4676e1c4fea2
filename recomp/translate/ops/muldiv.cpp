// Multiply and divide on the two HI/LO pipelines of the R5900, and the moves to and from HI and LO.
// Every value written to HI, LO, HI1 or LO1 is a 32-bit quantity sign-extended to 64 bits.
#include "recomp/translate/ee/function_translator.h"
#include "recomp/translate/ops/ops.h"

#include <utility>

namespace qor {

namespace {

enum class MulDiv : std::uint8_t { multiply, divide };

struct MulDivRow {
    MulDiv kind = MulDiv::multiply;
    bool is_signed = false;
    unsigned pipeline = 0; // 0: HI and LO, 1: HI1 and LO1
    bool accumulate = false;
};

constexpr std::pair<std::uint16_t, MulDivRow> muldiv_rows[] = {
    {op_mult, {MulDiv::multiply, true, 0, false}},  {op_multu, {MulDiv::multiply, false, 0, false}},
    {op_madd, {MulDiv::multiply, true, 0, true}},   {op_maddu, {MulDiv::multiply, false, 0, true}},
    {op_mult1, {MulDiv::multiply, true, 1, false}}, {op_multu1, {MulDiv::multiply, false, 1, false}},
    {op_madd1, {MulDiv::multiply, true, 1, true}},  {op_maddu1, {MulDiv::multiply, false, 1, true}},
    {op_div, {MulDiv::divide, true, 0, false}},     {op_divu, {MulDiv::divide, false, 0, false}},
    {op_div1, {MulDiv::divide, true, 1, false}},    {op_divu1, {MulDiv::divide, false, 1, false}},
};
constexpr auto muldiv_table = rows_by_op(muldiv_rows);

struct HiLoMove {
    std::uint32_t TranslatorConfig::*word = nullptr;
    bool to_gpr = false; // mf forms write rd, mt forms read rs
};

constexpr std::pair<std::uint16_t, HiLoMove> hilo_rows[] = {
    {op_mfhi, {&TranslatorConfig::hi, true}},    {op_mflo, {&TranslatorConfig::lo, true}},
    {op_mfhi1, {&TranslatorConfig::hi1, true}},  {op_mflo1, {&TranslatorConfig::lo1, true}},
    {op_mthi, {&TranslatorConfig::hi, false}},   {op_mtlo, {&TranslatorConfig::lo, false}},
    {op_mthi1, {&TranslatorConfig::hi1, false}}, {op_mtlo1, {&TranslatorConfig::lo1, false}},
};
constexpr auto hilo_table = rows_by_op(hilo_rows);

// The offsets of (HI, LO) of a pipeline.
std::pair<std::uint32_t, std::uint32_t> hi_lo_of(const TranslatorConfig& config, unsigned pipeline) {
    return pipeline == 0 ? std::pair{config.hi, config.lo} : std::pair{config.hi1, config.lo1};
}

} // namespace

void FunctionTranslator::translate_muldiv(const Insn& insn, std::uint32_t, bool) {
    const MulDivRow& form = muldiv_table[insn.op];
    if (form.kind == MulDiv::multiply)
        return multiply(insn, form.is_signed, form.pipeline, form.accumulate);
    divide(insn, form.is_signed, form.pipeline);
}

void FunctionTranslator::translate_hilo_move(const Insn& insn, std::uint32_t, bool) {
    const HiLoMove& move = hilo_table[insn.op];
    std::uint32_t offset = config_.*move.word;
    if (move.to_gpr)
        write_gpr(insn.rd(), load_context(i64_, offset));
    else
        store_context(read_gpr(insn.rs()), offset);
}

llvm::Value* FunctionTranslator::pack_words(llvm::Value* low, llvm::Value* high) {
    return builder_.CreateOr(builder_.CreateZExt(low, i64_),
                             builder_.CreateShl(builder_.CreateZExt(high, i64_), 32));
}

void FunctionTranslator::multiply(const Insn& insn, bool is_signed, unsigned pipeline, bool accumulate) {
    auto [hi, lo] = hi_lo_of(config_, pipeline);
    auto widen = [&](llvm::Value* v) {
        return is_signed ? builder_.CreateSExt(v, i64_) : builder_.CreateZExt(v, i64_);
    };
    llvm::Value* product = builder_.CreateMul(widen(read_gpr32(insn.rs())), widen(read_gpr32(insn.rt())));
    if (accumulate) {
        // Only the low words of HI and LO form the accumulator, whatever their upper halves hold.
        llvm::Value* h = builder_.CreateTrunc(load_context(i64_, hi), i32_);
        llvm::Value* l = builder_.CreateTrunc(load_context(i64_, lo), i32_);
        product = builder_.CreateAdd(product, pack_words(l, h));
    }
    llvm::Value* lo_value = builder_.CreateSExt(builder_.CreateTrunc(product, i32_), i64_);
    llvm::Value* hi_value =
        builder_.CreateSExt(builder_.CreateTrunc(builder_.CreateLShr(product, 32), i32_), i64_);
    store_context(lo_value, lo);
    store_context(hi_value, hi);
    write_gpr(insn.rd(), lo_value);
}

void FunctionTranslator::divide(const Insn& insn, bool is_signed, unsigned pipeline) {
    auto [hi, lo] = hi_lo_of(config_, pipeline);
    llvm::Value* n = read_gpr32(insn.rs());
    llvm::Value* d = read_gpr32(insn.rt());
    llvm::Value* zero_divisor = builder_.CreateICmpEQ(d, const_i32(0));
    llvm::Value* unsafe = zero_divisor;
    if (is_signed)
        unsafe =
            builder_.CreateOr(unsafe, builder_.CreateAnd(builder_.CreateICmpEQ(n, const_i32(0x80000000)),
                                                         builder_.CreateICmpEQ(d, const_i32(0xFFFFFFFF))));
    // The host division never sees a zero divisor or 0x80000000 / -1. Dividing by 1 instead already
    // gives the console's result for the overflow (quotient 0x80000000, remainder 0); only a zero
    // divisor needs results of its own.
    llvm::Value* divisor = builder_.CreateSelect(unsafe, const_i32(1), d);
    llvm::Value* quotient = is_signed ? builder_.CreateSDiv(n, divisor) : builder_.CreateUDiv(n, divisor);
    llvm::Value* remainder = is_signed ? builder_.CreateSRem(n, divisor) : builder_.CreateURem(n, divisor);
    llvm::Value* by_zero = const_i32(0xFFFFFFFF);
    if (is_signed)
        by_zero = builder_.CreateSelect(builder_.CreateICmpSLT(n, const_i32(0)), const_i32(1), by_zero);
    quotient = builder_.CreateSelect(zero_divisor, by_zero, quotient);
    remainder = builder_.CreateSelect(zero_divisor, n, remainder);
    store_context(builder_.CreateSExt(quotient, i64_), lo);
    store_context(builder_.CreateSExt(remainder, i64_), hi);
}

} // namespace qor
