// Integer instructions: arithmetic, logic, shifts, comparisons and conditional moves, the loads and
// stores of 1 to 16 bytes with the unaligned pairs, and the no-operation and COP0 system instructions.
// Every result goes into the low doubleword of its register; only lq writes the high one.
#include "recomp/translate/ee/function_translator.h"
#include "recomp/translate/ops/ops.h"

namespace qor {

namespace {

using llvm::CmpInst;
using llvm::Instruction;

enum class Operand : std::uint8_t {
    rt,           // rd = rs op rt
    signed_imm,   // rt = rs op imm, imm sign-extended
    unsigned_imm, // rt = rs op imm, imm zero-extended
    patched_imm,  // as signed_imm, but at a patched address the immediate is read from guest memory
};

struct ArithRow {
    Instruction::BinaryOps op = Instruction::Add;
    bool wide = false;     // 64-bit result, else a 32-bit result sign-extended
    bool inverted = false; // nor
    Operand second = Operand::rt;
};

// The trapping forms wrap like their unsigned twins: translated code never raises an exception.
constexpr std::pair<std::uint16_t, ArithRow> arith_rows[] = {
    {op_add, {Instruction::Add, false, false, Operand::rt}},
    {op_addu, {Instruction::Add, false, false, Operand::rt}},
    {op_sub, {Instruction::Sub, false, false, Operand::rt}},
    {op_subu, {Instruction::Sub, false, false, Operand::rt}},
    {op_addi, {Instruction::Add, false, false, Operand::signed_imm}},
    {op_addiu, {Instruction::Add, false, false, Operand::signed_imm}},
    {op_dadd, {Instruction::Add, true, false, Operand::rt}},
    {op_daddu, {Instruction::Add, true, false, Operand::rt}},
    {op_dsub, {Instruction::Sub, true, false, Operand::rt}},
    {op_dsubu, {Instruction::Sub, true, false, Operand::rt}},
    {op_daddi, {Instruction::Add, true, false, Operand::signed_imm}},
    {op_daddiu, {Instruction::Add, true, false, Operand::signed_imm}},
    {op_and, {Instruction::And, true, false, Operand::rt}},
    {op_or, {Instruction::Or, true, false, Operand::rt}},
    {op_xor, {Instruction::Xor, true, false, Operand::rt}},
    {op_nor, {Instruction::Or, true, true, Operand::rt}},
    {op_andi, {Instruction::And, true, false, Operand::unsigned_imm}},
    {op_ori, {Instruction::Or, true, false, Operand::unsigned_imm}},
    {op_xori, {Instruction::Xor, true, false, Operand::unsigned_imm}},
};
constexpr auto arith_table = rows_by_op(arith_rows);

struct CompareRow {
    CmpInst::Predicate predicate = CmpInst::ICMP_SLT;
    Operand second = Operand::rt;
};

constexpr std::pair<std::uint16_t, CompareRow> compare_rows[] = {
    {op_slt, {CmpInst::ICMP_SLT, Operand::rt}},
    {op_sltu, {CmpInst::ICMP_ULT, Operand::rt}},
    {op_slti, {CmpInst::ICMP_SLT, Operand::signed_imm}},
    {op_sltiu, {CmpInst::ICMP_ULT, Operand::patched_imm}},
};
constexpr auto compare_table = rows_by_op(compare_rows);

enum class Amount : std::uint8_t { sa, sa_plus_32, rs };

struct ShiftRow {
    Instruction::BinaryOps op = Instruction::Shl;
    bool wide = false; // the low doubleword, else its low 32 bits
    Amount amount = Amount::sa;
};

constexpr std::pair<std::uint16_t, ShiftRow> shift_rows[] = {
    {op_sll, {Instruction::Shl, false, Amount::sa}},
    {op_srl, {Instruction::LShr, false, Amount::sa}},
    {op_sra, {Instruction::AShr, false, Amount::sa}},
    {op_sllv, {Instruction::Shl, false, Amount::rs}},
    {op_srlv, {Instruction::LShr, false, Amount::rs}},
    {op_srav, {Instruction::AShr, false, Amount::rs}},
    {op_dsll, {Instruction::Shl, true, Amount::sa}},
    {op_dsrl, {Instruction::LShr, true, Amount::sa}},
    {op_dsra, {Instruction::AShr, true, Amount::sa}},
    {op_dsll32, {Instruction::Shl, true, Amount::sa_plus_32}},
    {op_dsrl32, {Instruction::LShr, true, Amount::sa_plus_32}},
    {op_dsra32, {Instruction::AShr, true, Amount::sa_plus_32}},
    {op_dsllv, {Instruction::Shl, true, Amount::rs}},
    {op_dsrlv, {Instruction::LShr, true, Amount::rs}},
    {op_dsrav, {Instruction::AShr, true, Amount::rs}},
};
constexpr auto shift_table = rows_by_op(shift_rows);

struct AccessRow {
    std::uint8_t size = 0;
    bool is_signed = false;
};

constexpr std::pair<std::uint16_t, AccessRow> access_rows[] = {
    {op_lb, {1, true}},   {op_lh, {2, true}},   {op_lw, {4, true}},  {op_lbu, {1, false}},
    {op_lhu, {2, false}}, {op_lwu, {4, false}}, {op_ld, {8, false}}, {op_sb, {1, false}},
    {op_sh, {2, false}},  {op_sw, {4, false}},  {op_sd, {8, false}},
};
constexpr auto access_table = rows_by_op(access_rows);

// The unaligned pairs: lwl, lwr, swl, swr on 4 bytes, ldl, ldr, sdl, sdr on 8.
struct UnalignedRow {
    std::uint8_t size = 0;
    bool left = false;
    bool store = false;
};

constexpr std::pair<std::uint16_t, UnalignedRow> unaligned_rows[] = {
    {op_lwl, {4, true, false}}, {op_lwr, {4, false, false}}, {op_swl, {4, true, true}},
    {op_swr, {4, false, true}}, {op_ldl, {8, true, false}},  {op_ldr, {8, false, false}},
    {op_sdl, {8, true, true}},  {op_sdr, {8, false, true}},
};
constexpr auto unaligned_table = rows_by_op(unaligned_rows);

} // namespace

// The immediate as an i16, read at run time from the instruction's own word in guest memory when
// the runtime rewrites it there (16:9 picture, frame interval).
llvm::Value* FunctionTranslator::immediate16(const Insn& insn, std::uint32_t address) {
    if (reads_patched_immediate(address))
        return load_sized(const_i32(address), 2);
    return builder_.getInt16(insn.uimm());
}

void FunctionTranslator::translate_arith(const Insn& insn, std::uint32_t, bool) {
    const ArithRow& row = arith_table[insn.op];
    llvm::Type* type = row.wide ? i64_ : i32_;
    llvm::Value* left = row.wide ? read_gpr(insn.rs()) : read_gpr32(insn.rs());
    llvm::Value* right = nullptr;
    unsigned dest = insn.rt();
    switch (row.second) {
    case Operand::rt:
        right = row.wide ? read_gpr(insn.rt()) : read_gpr32(insn.rt());
        dest = insn.rd();
        break;
    case Operand::signed_imm:
    case Operand::patched_imm:
        right = llvm::ConstantInt::getSigned(type, insn.simm());
        break;
    case Operand::unsigned_imm:
        right = llvm::ConstantInt::get(type, insn.uimm());
        break;
    }
    llvm::Value* result = builder_.CreateBinOp(row.op, left, right);
    if (row.inverted)
        result = builder_.CreateNot(result);
    if (row.wide)
        write_gpr(dest, result);
    else
        write_gpr_sext(dest, result);
}

void FunctionTranslator::translate_set_less(const Insn& insn, std::uint32_t address, bool) {
    const CompareRow& row = compare_table[insn.op];
    llvm::Value* right = nullptr;
    unsigned dest = insn.rt();
    switch (row.second) {
    case Operand::rt:
        right = read_gpr(insn.rt());
        dest = insn.rd();
        break;
    case Operand::signed_imm:
    case Operand::unsigned_imm:
        right = const_i64(static_cast<std::uint64_t>(std::int64_t{insn.simm()}));
        break;
    case Operand::patched_imm:
        right = builder_.CreateSExt(immediate16(insn, address), i64_);
        break;
    }
    llvm::Value* less = builder_.CreateICmp(row.predicate, read_gpr(insn.rs()), right);
    write_gpr(dest, builder_.CreateZExt(less, i64_));
}

void FunctionTranslator::translate_lui(const Insn& insn, std::uint32_t address, bool) {
    llvm::Value* upper = builder_.CreateShl(builder_.CreateZExt(immediate16(insn, address), i32_), 16);
    write_gpr_sext(insn.rt(), upper);
}

void FunctionTranslator::translate_move_if(const Insn& insn, std::uint32_t, bool) {
    if (insn.rd() == 0)
        return;
    llvm::Value* is_zero = builder_.CreateICmpEQ(read_gpr(insn.rt()), const_i64(0));
    llvm::Value* moves = insn.op == op_movz ? is_zero : builder_.CreateNot(is_zero);
    write_gpr(insn.rd(), builder_.CreateSelect(moves, read_gpr(insn.rs()), read_gpr(insn.rd())));
}

void FunctionTranslator::translate_shift(const Insn& insn, std::uint32_t, bool) {
    const ShiftRow& row = shift_table[insn.op];
    llvm::Type* type = row.wide ? i64_ : i32_;
    llvm::Value* value = row.wide ? read_gpr(insn.rt()) : read_gpr32(insn.rt());
    llvm::Value* amount = nullptr;
    switch (row.amount) {
    case Amount::sa:
        amount = llvm::ConstantInt::get(type, insn.sa());
        break;
    case Amount::sa_plus_32:
        amount = llvm::ConstantInt::get(type, insn.sa() + 32);
        break;
    case Amount::rs: {
        llvm::Value* rs = row.wide ? read_gpr(insn.rs()) : read_gpr32(insn.rs());
        amount = builder_.CreateAnd(rs, row.wide ? 63 : 31);
        break;
    }
    }
    llvm::Value* result = builder_.CreateBinOp(row.op, value, amount);
    if (row.wide)
        write_gpr(insn.rd(), result);
    else
        write_gpr_sext(insn.rd(), result);
}

void FunctionTranslator::translate_load(const Insn& insn, std::uint32_t, bool) {
    // A load into r0 emits nothing, so a hardware register read into r0 has no effect: the runtime
    // never sees the read.
    if (insn.rt() == 0)
        return;
    const AccessRow& row = access_table[insn.op];
    llvm::Value* value = load_sized(address(insn), row.size);
    write_gpr(insn.rt(), row.is_signed ? builder_.CreateSExt(value, i64_) : builder_.CreateZExt(value, i64_));
}

void FunctionTranslator::translate_store(const Insn& insn, std::uint32_t address_of_insn,
                                         bool in_delay_slot) {
    const AccessRow& row = access_table[insn.op];
    llvm::Value* value = builder_.CreateTrunc(read_gpr(insn.rt()), builder_.getIntNTy(8 * row.size));
    store_sized(address(insn), value, row.size, address_of_insn + 4, in_delay_slot);
}

void FunctionTranslator::translate_lq(const Insn& insn, std::uint32_t, bool) {
    load128(address(insn), GprIndex{insn.rt()});
}

void FunctionTranslator::translate_sq(const Insn& insn, std::uint32_t address_of_insn, bool in_delay_slot) {
    store128(address(insn), read_gpr(insn.rt()), read_gpr_hi(insn.rt()), address_of_insn + 4, in_delay_slot);
}

// One aligned access of the whole word holding the address, merged with the register by masks. The
// word is read for every form, also for a load into r0, and the stores write all of it back.
void FunctionTranslator::translate_unaligned(const Insn& insn, std::uint32_t address_of_insn,
                                             bool in_delay_slot) {
    const UnalignedRow& row = unaligned_table[insn.op];
    const unsigned n = row.size;
    llvm::Type* type = builder_.getIntNTy(8 * n);
    llvm::Value* addr = address(insn);
    llvm::Value* base = builder_.CreateAnd(addr, ~(n - 1));
    llvm::Value* k = builder_.CreateZExt(builder_.CreateAnd(addr, n - 1), type);
    llvm::Value* memory = load_sized(base, n);
    llvm::Value* reg = n == 8 ? read_gpr(insn.rt()) : read_gpr32(insn.rt());

    llvm::Value* ones = llvm::ConstantInt::getAllOnesValue(type);
    llvm::Value* last = llvm::ConstantInt::get(type, n - 1);
    auto bytes = [&](llvm::Value* j) { return builder_.CreateShl(j, 3); };
    // Both are 0 for j = n - 1: every shift stays below the width, so no case is needed.
    auto low_bytes_mask = [&](llvm::Value* j) {
        return builder_.CreateLShr(builder_.CreateLShr(ones, 8), bytes(j));
    };
    auto high_bytes_mask = [&](llvm::Value* j) {
        return builder_.CreateShl(builder_.CreateShl(ones, 8), bytes(j));
    };
    llvm::Value* rest = builder_.CreateSub(last, k);

    llvm::Value* merged = nullptr;
    if (!row.store && row.left)
        merged = builder_.CreateOr(builder_.CreateShl(memory, bytes(rest)),
                                   builder_.CreateAnd(reg, low_bytes_mask(k)));
    else if (!row.store)
        merged = builder_.CreateOr(builder_.CreateLShr(memory, bytes(k)),
                                   builder_.CreateAnd(reg, high_bytes_mask(rest)));
    else if (row.left)
        merged = builder_.CreateOr(builder_.CreateLShr(reg, bytes(rest)),
                                   builder_.CreateAnd(memory, high_bytes_mask(k)));
    else
        merged = builder_.CreateOr(builder_.CreateShl(reg, bytes(k)),
                                   builder_.CreateAnd(memory, low_bytes_mask(rest)));

    if (row.store)
        store_sized(base, merged, n, address_of_insn + 4, in_delay_slot);
    else if (n == 8)
        write_gpr(insn.rt(), merged);
    else
        write_gpr_sext(insn.rt(), merged);
}

void FunctionTranslator::translate_nothing(const Insn&, std::uint32_t, bool) {}

// The runtime performs the whole operation, including the register write of mfc0.
void FunctionTranslator::translate_cop0(const Insn& insn, std::uint32_t, bool) {
    call_cop0_op(const_i32(insn.word));
}

} // namespace qor
