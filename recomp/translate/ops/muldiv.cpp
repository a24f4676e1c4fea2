// Multiply and divide on the two HI/LO pipelines of the R5900, and the moves to and from HI and LO.
// Every value written to HI, LO, HI1 or LO1 is a 32-bit quantity sign-extended to 64 bits.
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

constexpr std::pair<std::uint16_t, MulDivRow> muldiv_forms[] = {
    {op_mult, {MulDiv::multiply, true, 0, false}},  {op_multu, {MulDiv::multiply, false, 0, false}},
    {op_madd, {MulDiv::multiply, true, 0, true}},   {op_maddu, {MulDiv::multiply, false, 0, true}},
    {op_mult1, {MulDiv::multiply, true, 1, false}}, {op_multu1, {MulDiv::multiply, false, 1, false}},
    {op_madd1, {MulDiv::multiply, true, 1, true}},  {op_maddu1, {MulDiv::multiply, false, 1, true}},
    {op_div, {MulDiv::divide, true, 0, false}},     {op_divu, {MulDiv::divide, false, 0, false}},
    {op_div1, {MulDiv::divide, true, 1, false}},    {op_divu1, {MulDiv::divide, false, 1, false}},
};
constexpr auto muldiv_table = rows_by_op(muldiv_forms);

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

llvm::Value* pack_words(GuestEmitter& e, llvm::Value* low, llvm::Value* high) {
    llvm::IRBuilder<>& b = e.builder();
    return b.CreateOr(b.CreateZExt(low, e.i64()), b.CreateShl(b.CreateZExt(high, e.i64()), 32));
}

void multiply(GuestEmitter& e, const Insn& insn, bool is_signed, unsigned pipeline, bool accumulate) {
    llvm::IRBuilder<>& b = e.builder();
    auto [hi, lo] = hi_lo_of(e.config(), pipeline);
    auto widen = [&](llvm::Value* v) {
        return is_signed ? b.CreateSExt(v, e.i64()) : b.CreateZExt(v, e.i64());
    };
    llvm::Value* product = b.CreateMul(widen(e.read_gpr32(insn.rs())), widen(e.read_gpr32(insn.rt())));
    if (accumulate) {
        // Only the low words of HI and LO form the accumulator, whatever their upper halves hold.
        llvm::Value* h = b.CreateTrunc(e.load_context(e.i64(), hi), e.i32());
        llvm::Value* l = b.CreateTrunc(e.load_context(e.i64(), lo), e.i32());
        product = b.CreateAdd(product, pack_words(e, l, h));
    }
    llvm::Value* lo_value = b.CreateSExt(b.CreateTrunc(product, e.i32()), e.i64());
    llvm::Value* hi_value = b.CreateSExt(b.CreateTrunc(b.CreateLShr(product, 32), e.i32()), e.i64());
    e.store_context(lo_value, lo);
    e.store_context(hi_value, hi);
    e.write_gpr(insn.rd(), lo_value);
}

void divide(GuestEmitter& e, const Insn& insn, bool is_signed, unsigned pipeline) {
    llvm::IRBuilder<>& b = e.builder();
    auto [hi, lo] = hi_lo_of(e.config(), pipeline);
    llvm::Value* n = e.read_gpr32(insn.rs());
    llvm::Value* d = e.read_gpr32(insn.rt());
    llvm::Value* zero_divisor = b.CreateICmpEQ(d, e.const_i32(0));
    llvm::Value* unsafe = zero_divisor;
    if (is_signed)
        unsafe = b.CreateOr(unsafe, b.CreateAnd(b.CreateICmpEQ(n, e.const_i32(0x80000000)),
                                                b.CreateICmpEQ(d, e.const_i32(0xFFFFFFFF))));
    // The host division never sees a zero divisor or 0x80000000 / -1. Dividing by 1 instead already
    // gives the console's result for the overflow (quotient 0x80000000, remainder 0); only a zero
    // divisor needs results of its own.
    llvm::Value* divisor = b.CreateSelect(unsafe, e.const_i32(1), d);
    llvm::Value* quotient = is_signed ? b.CreateSDiv(n, divisor) : b.CreateUDiv(n, divisor);
    llvm::Value* remainder = is_signed ? b.CreateSRem(n, divisor) : b.CreateURem(n, divisor);
    llvm::Value* by_zero = e.const_i32(0xFFFFFFFF);
    if (is_signed)
        by_zero = b.CreateSelect(b.CreateICmpSLT(n, e.const_i32(0)), e.const_i32(1), by_zero);
    quotient = b.CreateSelect(zero_divisor, by_zero, quotient);
    remainder = b.CreateSelect(zero_divisor, n, remainder);
    e.store_context(b.CreateSExt(quotient, e.i64()), lo);
    e.store_context(b.CreateSExt(remainder, e.i64()), hi);
}

void translate_muldiv(GuestEmitter& e, const Insn& insn) {
    const MulDivRow& form = muldiv_table[insn.op];
    if (form.kind == MulDiv::multiply)
        return multiply(e, insn, form.is_signed, form.pipeline, form.accumulate);
    divide(e, insn, form.is_signed, form.pipeline);
}

void translate_hilo_move(GuestEmitter& e, const Insn& insn) {
    const HiLoMove& move = hilo_table[insn.op];
    std::uint32_t offset = e.config().*move.word;
    if (move.to_gpr)
        e.write_gpr(insn.rd(), e.load_context(e.i64(), offset));
    else
        e.store_context(e.read_gpr(insn.rs()), offset);
}

constexpr auto rows =
    join_rows(rows_for(muldiv_forms, translate_muldiv), rows_for(hilo_rows, translate_hilo_move));

} // namespace

std::span<const OpRow> muldiv_rows() {
    return rows;
}

} // namespace qor
