// Integer instructions: arithmetic, logic, shifts, comparisons and conditional moves, the loads and
// stores of 1 to 16 bytes with the unaligned pairs, the traps, and the no-operation and COP0 system
// instructions.
// Every result goes into the low doubleword of its register; only lq writes the high one.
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

constexpr std::pair<std::uint16_t, AccessRow> load_rows[] = {
    {op_lb, {1, true}},   {op_lh, {2, true}},   {op_lw, {4, true}},  {op_lbu, {1, false}},
    {op_lhu, {2, false}}, {op_lwu, {4, false}}, {op_ld, {8, false}},
};
constexpr std::pair<std::uint16_t, AccessRow> store_rows[] = {
    {op_sb, {1, false}}, {op_sh, {2, false}}, {op_sw, {4, false}}, {op_sd, {8, false}}};
constexpr auto load_table = rows_by_op(load_rows);
constexpr auto store_table = rows_by_op(store_rows);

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

void translate_arith(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    const ArithRow& row = arith_table[insn.op];
    llvm::Type* type = row.wide ? e.i64() : e.i32();
    llvm::Value* left = row.wide ? e.read_gpr(insn.rs()) : e.read_gpr32(insn.rs());
    llvm::Value* right = nullptr;
    unsigned dest = insn.rt();
    switch (row.second) {
    case Operand::rt:
        right = row.wide ? e.read_gpr(insn.rt()) : e.read_gpr32(insn.rt());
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
    // A logic operation on two sign-extended words is the sign extension of the operation on the
    // words, so it stays 32-bit where both are known as such.
    const bool logic = row.op == Instruction::And || row.op == Instruction::Or || row.op == Instruction::Xor;
    llvm::Value* narrow_left = row.wide && logic ? e.narrow_of(left) : nullptr;
    llvm::Value* narrow_right = narrow_left ? e.narrow_of(right) : nullptr;
    const bool narrow = narrow_left && narrow_right;
    llvm::Value* result =
        narrow ? b.CreateBinOp(row.op, narrow_left, narrow_right) : b.CreateBinOp(row.op, left, right);
    if (row.inverted)
        result = b.CreateNot(result);
    if (row.wide && !narrow)
        e.write_gpr(dest, result);
    else
        e.write_gpr_sext(dest, result);
}

void translate_set_less(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    const CompareRow& row = compare_table[insn.op];
    llvm::Value* right = nullptr;
    unsigned dest = insn.rt();
    switch (row.second) {
    case Operand::rt:
        right = e.read_gpr(insn.rt());
        dest = insn.rd();
        break;
    case Operand::signed_imm:
    case Operand::unsigned_imm:
        right = e.const_i64(static_cast<std::uint64_t>(std::int64_t{insn.simm()}));
        break;
    case Operand::patched_imm:
        right = b.CreateSExt(e.immediate16(insn), e.i64());
        break;
    }
    // Signed and unsigned order both survive sign extension: two known words compare as words.
    llvm::Value* left = e.read_gpr(insn.rs());
    llvm::Value* narrow_left = e.narrow_of(left);
    llvm::Value* narrow_right = narrow_left ? e.narrow_of(right) : nullptr;
    llvm::Value* less = narrow_right ? b.CreateICmp(row.predicate, narrow_left, narrow_right)
                                     : b.CreateICmp(row.predicate, left, right);
    e.write_gpr(dest, b.CreateZExt(less, e.i64()));
}

void translate_lui(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* upper = b.CreateShl(b.CreateZExt(e.immediate16(insn), e.i32()), 16);
    e.write_gpr_sext(insn.rt(), upper);
}

void translate_move_if(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    if (insn.rd() == 0)
        return;
    llvm::Value* is_zero = b.CreateICmpEQ(e.read_gpr(insn.rt()), e.const_i64(0));
    llvm::Value* moves = insn.op == op_movz ? is_zero : b.CreateNot(is_zero);
    e.write_gpr(insn.rd(), b.CreateSelect(moves, e.read_gpr(insn.rs()), e.read_gpr(insn.rd())));
}

void translate_shift(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    const ShiftRow& row = shift_table[insn.op];
    llvm::Type* type = row.wide ? e.i64() : e.i32();
    llvm::Value* value = row.wide ? e.read_gpr(insn.rt()) : e.read_gpr32(insn.rt());
    llvm::Value* amount = nullptr;
    switch (row.amount) {
    case Amount::sa:
        amount = llvm::ConstantInt::get(type, insn.sa());
        break;
    case Amount::sa_plus_32:
        amount = llvm::ConstantInt::get(type, insn.sa() + 32);
        break;
    case Amount::rs: {
        llvm::Value* rs = row.wide ? e.read_gpr(insn.rs()) : e.read_gpr32(insn.rs());
        amount = b.CreateAnd(rs, row.wide ? 63 : 31);
        break;
    }
    }
    llvm::Value* result = b.CreateBinOp(row.op, value, amount);
    if (row.wide)
        e.write_gpr(insn.rd(), result);
    else
        e.write_gpr_sext(insn.rd(), result);
}

void translate_load(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    // A load into r0 emits nothing, so a hardware register read into r0 has no effect: the runtime
    // never sees the read.
    if (insn.rt() == 0)
        return;
    const AccessRow& row = load_table[insn.op];
    llvm::Value* value = e.load(e.address(insn), row.size);
    e.write_gpr(insn.rt(), row.is_signed ? b.CreateSExt(value, e.i64()) : b.CreateZExt(value, e.i64()));
}

void translate_store(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    const AccessRow& row = store_table[insn.op];
    // A store of up to a word needs only the register's low word.
    llvm::Value* source = row.size <= 4 ? e.read_gpr32(insn.rt()) : e.read_gpr(insn.rt());
    llvm::Value* value = b.CreateTrunc(source, b.getIntNTy(8 * row.size));
    e.store(e.address(insn), value, row.size);
}

void translate_lq(GuestEmitter& e, const Insn& insn) {
    e.load128(e.address(insn), GprIndex{insn.rt()});
}

void translate_sq(GuestEmitter& e, const Insn& insn) {
    e.store128(e.address(insn), e.read_gpr(insn.rt()), e.read_gpr_hi(insn.rt()));
}

// One aligned access of the whole word holding the address, merged with the register by masks. The
// word is read for every form, also for a load into r0, and the stores write all of it back.
void translate_unaligned(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    const UnalignedRow& row = unaligned_table[insn.op];
    const unsigned n = row.size;
    llvm::Type* type = b.getIntNTy(8 * n);
    llvm::Value* addr = e.address(insn);
    llvm::Value* base = b.CreateAnd(addr, ~(n - 1));
    llvm::Value* k = b.CreateZExt(b.CreateAnd(addr, n - 1), type);
    llvm::Value* memory = e.load(base, n);
    llvm::Value* reg = n == 8 ? e.read_gpr(insn.rt()) : e.read_gpr32(insn.rt());

    llvm::Value* ones = llvm::ConstantInt::getAllOnesValue(type);
    llvm::Value* last = llvm::ConstantInt::get(type, n - 1);
    auto bytes = [&](llvm::Value* j) { return b.CreateShl(j, 3); };
    // Both are 0 for j = n - 1: every shift stays below the width, so no case is needed.
    auto low_bytes_mask = [&](llvm::Value* j) { return b.CreateLShr(b.CreateLShr(ones, 8), bytes(j)); };
    auto high_bytes_mask = [&](llvm::Value* j) { return b.CreateShl(b.CreateShl(ones, 8), bytes(j)); };
    llvm::Value* rest = b.CreateSub(last, k);

    llvm::Value* merged = nullptr;
    if (!row.store && row.left)
        merged = b.CreateOr(b.CreateShl(memory, bytes(rest)), b.CreateAnd(reg, low_bytes_mask(k)));
    else if (!row.store)
        merged = b.CreateOr(b.CreateLShr(memory, bytes(k)), b.CreateAnd(reg, high_bytes_mask(rest)));
    else if (row.left)
        merged = b.CreateOr(b.CreateLShr(reg, bytes(rest)), b.CreateAnd(memory, high_bytes_mask(k)));
    else
        merged = b.CreateOr(b.CreateShl(reg, bytes(k)), b.CreateAnd(memory, low_bytes_mask(rest)));

    if (row.store)
        e.store(base, merged, n);
    else if (n == 8)
        e.write_gpr(insn.rt(), merged);
    else
        e.write_gpr_sext(insn.rt(), merged);
}

// By TrapTest: none (never used), ge, geu, lt, ltu, eq, ne.
constexpr CmpInst::Predicate trap_predicates[] = {CmpInst::ICMP_EQ,  CmpInst::ICMP_SGE, CmpInst::ICMP_UGE,
                                                  CmpInst::ICMP_SLT, CmpInst::ICMP_ULT, CmpInst::ICMP_EQ,
                                                  CmpInst::ICMP_NE};

// A compare and a cold side path: a false condition goes on with the next instruction; a true one
// hands back to the runtime at the trap itself, which tests the same condition there and ends the
// run. GCC places a teq after every division, so the common path must stay as cheap as a branch.
void translate_trap(GuestEmitter& e, const Insn& insn) {
    const bool immediate = op_table[insn.op].format == OperandFormat::rs_simm;
    llvm::Value* second = immediate ? e.const_i64(static_cast<std::uint64_t>(std::int64_t{insn.simm()}))
                                    : e.read_gpr(insn.rt());
    llvm::Value* fires = e.builder().CreateICmp(trap_predicates[static_cast<std::size_t>(insn.trap_test())],
                                                e.read_gpr(insn.rs()), second);
    e.hand_back_if(fires);
}

void translate_nothing(GuestEmitter&, const Insn&) {}

// The runtime performs the whole operation, including the register write of mfc0.
void translate_cop0(GuestEmitter& e, const Insn& insn) {
    e.call_cop0_op(e.const_i32(insn.word));
}

constexpr auto rows =
    join_rows(rows_for(arith_rows, translate_arith), rows_for(compare_rows, translate_set_less),
              rows_for(shift_rows, translate_shift), rows_for(load_rows, translate_load),
              rows_for(store_rows, translate_store), rows_for(unaligned_rows, translate_unaligned),
              std::to_array<OpRow>({
                  {op_lui, translate_lui},
                  {op_movz, translate_move_if},
                  {op_movn, translate_move_if},
                  {op_lq, translate_lq},
                  {op_sq, translate_sq},
                  {op_sync, translate_nothing},
                  {op_cache, translate_nothing},
                  {op_pref, translate_nothing},
                  {op_mfc0, translate_cop0, Rule::system_ops},
                  {op_mtc0, translate_cop0, Rule::system_ops},
                  {op_ei, translate_cop0, Rule::system_ops},
                  {op_di, translate_cop0, Rule::system_ops},
                  {op_tge, translate_trap},
                  {op_tgeu, translate_trap},
                  {op_tlt, translate_trap},
                  {op_tltu, translate_trap},
                  {op_teq, translate_trap},
                  {op_tne, translate_trap},
                  {op_tgei, translate_trap},
                  {op_tgeiu, translate_trap},
                  {op_tlti, translate_trap},
                  {op_tltiu, translate_trap},
                  {op_teqi, translate_trap},
                  {op_tnei, translate_trap},
              }));

} // namespace

std::span<const OpRow> integer_rows() {
    return rows;
}

} // namespace qor
