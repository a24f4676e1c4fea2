// The R5900 (EE core) instruction decoder: a 32-bit word becomes one of 352 opcode ids with its
// control-flow kind. Everything that looks at the game's code sees it through this one table of rows,
// one per instruction, from which every other table of the decoder is derived.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qor {

// Opcode ids, the indices of op_table; op_invalid marks a word the decoder does not know.
// clang-format off
enum OpId : std::uint16_t {
    op_invalid, op_sll, op_srl, op_sra, op_sllv, op_srlv, op_srav, op_jr, op_jalr, op_movz, op_movn,
    op_syscall, op_break, op_sync, op_mfhi, op_mthi, op_mflo, op_mtlo, op_dsllv, op_dsrlv, op_dsrav,
    op_mult, op_multu, op_div, op_divu, op_add, op_addu, op_sub, op_subu, op_and, op_or, op_xor, op_nor,
    op_mfsa, op_mtsa, op_slt, op_sltu, op_dadd, op_daddu, op_dsub, op_dsubu, op_tge, op_tgeu, op_tlt,
    op_tltu, op_teq, op_tne, op_dsll, op_dsrl, op_dsra, op_dsll32, op_dsrl32, op_dsra32, op_bltz, op_bgez,
    op_bltzl, op_bgezl, op_tgei, op_tgeiu, op_tlti, op_tltiu, op_teqi, op_tnei, op_bltzal, op_bgezal,
    op_bltzall, op_bgezall, op_mtsab, op_mtsah, op_j, op_jal, op_beq, op_bne, op_blez, op_bgtz, op_addi,
    op_addiu, op_slti, op_sltiu, op_andi, op_ori, op_xori, op_lui, op_beql, op_bnel, op_blezl, op_bgtzl,
    op_daddi, op_daddiu, op_ldl, op_ldr, op_lq, op_sq, op_lb, op_lh, op_lwl, op_lw, op_lbu, op_lhu, op_lwr,
    op_lwu, op_sb, op_sh, op_swl, op_sw, op_sdl, op_sdr, op_swr, op_cache, op_lwc1, op_pref, op_lqc2, op_ld,
    op_swc1, op_sqc2, op_sd, op_madd, op_maddu, op_plzcw, op_mfhi1, op_mthi1, op_mflo1, op_mtlo1, op_mult1,
    op_multu1, op_div1, op_divu1, op_madd1, op_maddu1, op_pmfhl, op_pmthl, op_psllh, op_psrlh, op_psrah,
    op_psllw, op_psrlw, op_psraw, op_paddw, op_psubw, op_pcgtw, op_pmaxw, op_paddh, op_psubh, op_pcgth,
    op_pmaxh, op_paddb, op_psubb, op_pcgtb, op_paddsw, op_psubsw, op_pextlw, op_ppacw, op_paddsh, op_psubsh,
    op_pextlh, op_ppach, op_paddsb, op_psubsb, op_pextlb, op_ppacb, op_pext5, op_ppac5, op_pabsw, op_pceqw,
    op_pminw, op_padsbh, op_pabsh, op_pceqh, op_pminh, op_pceqb, op_padduw, op_psubuw, op_pextuw, op_padduh,
    op_psubuh, op_pextuh, op_paddub, op_psubub, op_pextub, op_qfsrv, op_pmaddw, op_psllvw, op_psrlvw,
    op_pmsubw, op_pmfhi, op_pmflo, op_pinth, op_pmultw, op_pdivw, op_pcpyld, op_pmaddh, op_phmadh, op_pand,
    op_pxor, op_pmsubh, op_phmsbh, op_pexeh, op_prevh, op_pmulth, op_pdivbw, op_pexew, op_prot3w,
    op_pmadduw, op_psravw, op_pmthi, op_pmtlo, op_pinteh, op_pmultuw, op_pdivuw, op_pcpyud, op_por, op_pnor,
    op_pexch, op_pcpyh, op_pexcw, op_mfc0, op_mtc0, op_bc0f, op_bc0t, op_bc0fl, op_bc0tl, op_tlbr, op_tlbwi,
    op_tlbwr, op_tlbp, op_eret, op_ei, op_di, op_mfc1, op_cfc1, op_mtc1, op_ctc1, op_bc1f, op_bc1t,
    op_bc1fl, op_bc1tl, op_add_s, op_sub_s, op_mul_s, op_div_s, op_sqrt_s, op_abs_s, op_mov_s, op_neg_s,
    op_rsqrt_s, op_adda_s, op_suba_s, op_mula_s, op_madd_s, op_msub_s, op_madda_s, op_msuba_s, op_cvt_w_s,
    op_max_s, op_min_s, op_c_f_s, op_c_eq_s, op_c_lt_s, op_c_le_s, op_cvt_s_w, op_qmfc2, op_cfc2, op_qmtc2,
    op_ctc2, op_bc2f, op_bc2t, op_bc2fl, op_bc2tl, op_vaddbc, op_vsubbc, op_vmaddbc, op_vmsubbc, op_vmaxbc,
    op_vminibc, op_vmulbc, op_vmulq, op_vmaxi, op_vmuli, op_vminii, op_vaddq, op_vmaddq, op_vaddi,
    op_vmaddi, op_vsubq, op_vmsubq, op_vsubi, op_vmsubi, op_vadd, op_vmadd, op_vmul, op_vmax, op_vsub,
    op_vmsub, op_vopmsub, op_vmini, op_viadd, op_visub, op_viaddi, op_viand, op_vior, op_vcallms,
    op_vcallmsr, op_vaddabc, op_vsubabc, op_vmaddabc, op_vmsubabc, op_vitof0, op_vitof4, op_vitof12,
    op_vitof15, op_vftoi0, op_vftoi4, op_vftoi12, op_vftoi15, op_vmulabc, op_vmulaq, op_vabs, op_vmulai,
    op_vclip, op_vaddaq, op_vmaddaq, op_vaddai, op_vmaddai, op_vsubaq, op_vmsubaq, op_vsubai, op_vmsubai,
    op_vadda, op_vmadda, op_vmula, op_vsuba, op_vmsuba, op_vopmula, op_vnop, op_vmove, op_vmr32, op_vlqi,
    op_vsqi, op_vlqd, op_vsqd, op_vdiv, op_vsqrt, op_vrsqrt, op_vwaitq, op_vmtir, op_vmfir, op_vilwr,
    op_viswr, op_vrnext, op_vrget, op_vrinit, op_vrxor,
    op_count
};
// clang-format on
static_assert(op_count == 352);

enum class Flow : std::uint8_t {
    None = 0,
    Branch = 1,      // conditional branch
    BranchLink = 2,  // conditional branch that links r31
    Jump = 3,        // j
    JumpLink = 4,    // jal
    JumpReg = 5,     // jr
    JumpLinkReg = 6, // jalr
    Syscall = 7,
    Break = 8,
    Eret = 9,
};

// Whether the kind has a delay slot.
inline bool has_delay_slot(Flow flow) {
    return flow >= Flow::Branch && flow <= Flow::JumpLinkReg;
}

// The operands an instruction prints and which register field it writes; r = general-purpose register.
enum class OperandFormat : std::uint8_t {
    none = 0,
    code = 1, // bits 6-25
    rd_rs_rt = 2,
    rd_rt_sa = 3,
    rd_rt_rs = 4,
    rd_rt = 5,
    rd_rs = 6,
    rs = 7,
    rd = 8,
    rs_rt = 9,
    rt_rs_simm = 10,
    rt_rs_uimm = 11,
    rt_uimm = 12,
    rs_rt_branch = 13,
    rs_branch = 14,
    branch = 15,
    jump = 16,
    rt_offset_base = 17,     // r rt, signed offset, r rs as base
    fpr_offset_base = 18,    // FPU register rt
    vf_offset_base = 19,     // VU register rt
    number_offset_base = 20, // cache operation or prefetch hint in rt
    rs_simm = 21,
    rt_cop0 = 22, // COP0 register rd
    rt_fpr = 23,  // FPU register rd (fs)
    fd_fs_ft = 24,
    fd_fs = 25,
    fd_ft = 26,
    fs_ft = 27,
    rt_vr = 28,     // VU register rd
    vu0_macro = 29, // dest, ft, fs, fd, bc
};

// What a conditional branch compares, for the branches whose condition the translator computes: the
// GPR comparisons (rs against zero, rs against rt) and the FPU condition bit.
enum class BranchCondition : std::uint8_t { none, ltz, gez, lez, gtz, eq, ne, fpu_true, fpu_false };

// What a trap instruction compares: rs (the low doubleword) with rt's low doubleword, or with the
// immediate sign-extended to 64 bits; the unsigned forms compare that sign-extended immediate
// unsigned.
enum class TrapTest : std::uint8_t { none, ge, geu, lt, ltu, eq, ne };

constexpr bool trap_fires(TrapTest test, std::uint64_t rs, std::uint64_t second) {
    const auto signed_rs = static_cast<std::int64_t>(rs);
    const auto signed_second = static_cast<std::int64_t>(second);
    switch (test) {
    case TrapTest::ge:
        return signed_rs >= signed_second;
    case TrapTest::geu:
        return rs >= second;
    case TrapTest::lt:
        return signed_rs < signed_second;
    case TrapTest::ltu:
        return rs < second;
    case TrapTest::eq:
        return rs == second;
    case TrapTest::ne:
        return rs != second;
    case TrapTest::none:
        break;
    }
    return false;
}

struct OpInfo {
    std::string_view mnemonic;
    OperandFormat format;
};

extern const std::array<OpInfo, op_count> op_table;

// One decoded instruction word, stored as a plain value per code word.
struct Insn {
    std::uint32_t word = 0;
    std::uint16_t op = op_invalid;
    Flow flow = Flow::None;
    std::uint8_t likely = 0; // 1 for the branch-likely forms

    unsigned opcode() const { return word >> 26; }
    unsigned rs() const { return (word >> 21) & 31; }
    unsigned rt() const { return (word >> 16) & 31; }
    unsigned rd() const { return (word >> 11) & 31; }
    unsigned sa() const { return (word >> 6) & 31; }
    unsigned funct() const { return word & 63; }
    std::uint16_t uimm() const { return static_cast<std::uint16_t>(word); }
    std::int16_t simm() const { return static_cast<std::int16_t>(word); }
    std::uint32_t jump_index() const { return word & 0x03FFFFFF; }
    std::uint32_t code() const { return (word >> 6) & 0xFFFFF; }
    // FPU operands: fs in rd, ft in rt, fd in sa.
    unsigned fs() const { return rd(); }
    unsigned ft() const { return rt(); }
    unsigned fd() const { return sa(); }
    // Vector-unit fields of the macro and upper formats: the destination mask, the broadcast lane,
    // the lanes of fs and ft (fsf, ftf) and the integer registers in the ft, fs and fd fields (it, is,
    // id), numbered modulo 16.
    unsigned dest() const { return (word >> 21) & 15; }
    unsigned bc() const { return word & 3; }
    unsigned fsf() const { return (word >> 21) & 3; }
    unsigned ftf() const { return (word >> 23) & 3; }
    unsigned it() const { return rt() & 15; }
    unsigned is() const { return rd() & 15; }
    unsigned id() const { return sa() & 15; }

    // The general-purpose register the instruction writes, or -1 (r0 is never written).
    int written_gpr() const;
    // Bit n for GPR n in the field the instruction writes (bit 0 where that field names r0, bit 31
    // for the links), 0 when it writes none.
    std::uint32_t destination_bit() const;
    // Bit n for every GPR n in a field the instruction reads.
    std::uint32_t source_bits() const;
    // Whether control never falls through to the instruction after the delay slot.
    bool is_unconditional() const;
    // Whether the instruction is a conditional branch whose condition the translator computes: the
    // GPR comparisons and the FPU condition branches, plain and likely; the COP0 and COP2 condition
    // branches and the branch-and-link forms are not.
    bool has_branch_condition() const;
    // What that condition compares; none for every other instruction.
    BranchCondition branch_condition() const;
    // What a trap instruction compares, none for every other one; the immediate forms have their
    // second operand in simm, the others in rt.
    TrapTest trap_test() const;
    bool is_trap() const { return trap_test() != TrapTest::none; }
};
static_assert(sizeof(Insn) == 8);

std::uint16_t decode_op(std::uint32_t word);
Insn decode(std::uint32_t word);
// The mnemonic of an opcode id below op_count.
std::string_view op_name(std::uint16_t id);
// Where the branch or jump at pc goes: j and jal within the 256 MiB region of pc + 4, the others
// relative to pc + 4.
std::uint32_t branch_target(std::uint32_t pc, const Insn& insn);

} // namespace qor
