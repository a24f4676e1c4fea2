#include "common/r5900.h"

#include <cstddef>

namespace qor {

namespace {

using F = OperandFormat;

struct OpRow {
    std::uint16_t id;
    OpInfo info;
};

// Every opcode id with its mnemonic and operand format; the rows stand in id order.
// clang-format off
constexpr OpRow op_rows[] = {
    {op_invalid, {"invalid", F::none}}, {op_sll, {"sll", F::rd_rt_sa}}, {op_srl, {"srl", F::rd_rt_sa}},
    {op_sra, {"sra", F::rd_rt_sa}}, {op_sllv, {"sllv", F::rd_rt_rs}}, {op_srlv, {"srlv", F::rd_rt_rs}},
    {op_srav, {"srav", F::rd_rt_rs}}, {op_jr, {"jr", F::rs}}, {op_jalr, {"jalr", F::rd_rs}},
    {op_movz, {"movz", F::rd_rs_rt}}, {op_movn, {"movn", F::rd_rs_rt}}, {op_syscall, {"syscall", F::code}},
    {op_break, {"break", F::code}}, {op_sync, {"sync", F::none}}, {op_mfhi, {"mfhi", F::rd}},
    {op_mthi, {"mthi", F::rs}}, {op_mflo, {"mflo", F::rd}}, {op_mtlo, {"mtlo", F::rs}},
    {op_dsllv, {"dsllv", F::rd_rt_rs}}, {op_dsrlv, {"dsrlv", F::rd_rt_rs}},
    {op_dsrav, {"dsrav", F::rd_rt_rs}}, {op_mult, {"mult", F::rd_rs_rt}},
    {op_multu, {"multu", F::rd_rs_rt}}, {op_div, {"div", F::rs_rt}}, {op_divu, {"divu", F::rs_rt}},
    {op_add, {"add", F::rd_rs_rt}}, {op_addu, {"addu", F::rd_rs_rt}}, {op_sub, {"sub", F::rd_rs_rt}},
    {op_subu, {"subu", F::rd_rs_rt}}, {op_and, {"and", F::rd_rs_rt}}, {op_or, {"or", F::rd_rs_rt}},
    {op_xor, {"xor", F::rd_rs_rt}}, {op_nor, {"nor", F::rd_rs_rt}}, {op_mfsa, {"mfsa", F::rd}},
    {op_mtsa, {"mtsa", F::rs}}, {op_slt, {"slt", F::rd_rs_rt}}, {op_sltu, {"sltu", F::rd_rs_rt}},
    {op_dadd, {"dadd", F::rd_rs_rt}}, {op_daddu, {"daddu", F::rd_rs_rt}}, {op_dsub, {"dsub", F::rd_rs_rt}},
    {op_dsubu, {"dsubu", F::rd_rs_rt}}, {op_tge, {"tge", F::rs_rt}}, {op_tgeu, {"tgeu", F::rs_rt}},
    {op_tlt, {"tlt", F::rs_rt}}, {op_tltu, {"tltu", F::rs_rt}}, {op_teq, {"teq", F::rs_rt}},
    {op_tne, {"tne", F::rs_rt}}, {op_dsll, {"dsll", F::rd_rt_sa}}, {op_dsrl, {"dsrl", F::rd_rt_sa}},
    {op_dsra, {"dsra", F::rd_rt_sa}}, {op_dsll32, {"dsll32", F::rd_rt_sa}},
    {op_dsrl32, {"dsrl32", F::rd_rt_sa}}, {op_dsra32, {"dsra32", F::rd_rt_sa}},
    {op_bltz, {"bltz", F::rs_branch}}, {op_bgez, {"bgez", F::rs_branch}},
    {op_bltzl, {"bltzl", F::rs_branch}}, {op_bgezl, {"bgezl", F::rs_branch}},
    {op_tgei, {"tgei", F::rs_simm}}, {op_tgeiu, {"tgeiu", F::rs_simm}}, {op_tlti, {"tlti", F::rs_simm}},
    {op_tltiu, {"tltiu", F::rs_simm}}, {op_teqi, {"teqi", F::rs_simm}}, {op_tnei, {"tnei", F::rs_simm}},
    {op_bltzal, {"bltzal", F::rs_branch}}, {op_bgezal, {"bgezal", F::rs_branch}},
    {op_bltzall, {"bltzall", F::rs_branch}}, {op_bgezall, {"bgezall", F::rs_branch}},
    {op_mtsab, {"mtsab", F::rs_simm}}, {op_mtsah, {"mtsah", F::rs_simm}}, {op_j, {"j", F::jump}},
    {op_jal, {"jal", F::jump}}, {op_beq, {"beq", F::rs_rt_branch}}, {op_bne, {"bne", F::rs_rt_branch}},
    {op_blez, {"blez", F::rs_branch}}, {op_bgtz, {"bgtz", F::rs_branch}},
    {op_addi, {"addi", F::rt_rs_simm}}, {op_addiu, {"addiu", F::rt_rs_simm}},
    {op_slti, {"slti", F::rt_rs_simm}}, {op_sltiu, {"sltiu", F::rt_rs_simm}},
    {op_andi, {"andi", F::rt_rs_uimm}}, {op_ori, {"ori", F::rt_rs_uimm}},
    {op_xori, {"xori", F::rt_rs_uimm}}, {op_lui, {"lui", F::rt_uimm}}, {op_beql, {"beql", F::rs_rt_branch}},
    {op_bnel, {"bnel", F::rs_rt_branch}}, {op_blezl, {"blezl", F::rs_branch}},
    {op_bgtzl, {"bgtzl", F::rs_branch}}, {op_daddi, {"daddi", F::rt_rs_simm}},
    {op_daddiu, {"daddiu", F::rt_rs_simm}}, {op_ldl, {"ldl", F::rt_offset_base}},
    {op_ldr, {"ldr", F::rt_offset_base}}, {op_lq, {"lq", F::rt_offset_base}},
    {op_sq, {"sq", F::rt_offset_base}}, {op_lb, {"lb", F::rt_offset_base}},
    {op_lh, {"lh", F::rt_offset_base}}, {op_lwl, {"lwl", F::rt_offset_base}},
    {op_lw, {"lw", F::rt_offset_base}}, {op_lbu, {"lbu", F::rt_offset_base}},
    {op_lhu, {"lhu", F::rt_offset_base}}, {op_lwr, {"lwr", F::rt_offset_base}},
    {op_lwu, {"lwu", F::rt_offset_base}}, {op_sb, {"sb", F::rt_offset_base}},
    {op_sh, {"sh", F::rt_offset_base}}, {op_swl, {"swl", F::rt_offset_base}},
    {op_sw, {"sw", F::rt_offset_base}}, {op_sdl, {"sdl", F::rt_offset_base}},
    {op_sdr, {"sdr", F::rt_offset_base}}, {op_swr, {"swr", F::rt_offset_base}},
    {op_cache, {"cache", F::number_offset_base}}, {op_lwc1, {"lwc1", F::fpr_offset_base}},
    {op_pref, {"pref", F::number_offset_base}}, {op_lqc2, {"lqc2", F::vf_offset_base}},
    {op_ld, {"ld", F::rt_offset_base}}, {op_swc1, {"swc1", F::fpr_offset_base}},
    {op_sqc2, {"sqc2", F::vf_offset_base}}, {op_sd, {"sd", F::rt_offset_base}},
    {op_madd, {"madd", F::rd_rs_rt}}, {op_maddu, {"maddu", F::rd_rs_rt}}, {op_plzcw, {"plzcw", F::rd_rs}},
    {op_mfhi1, {"mfhi1", F::rd}}, {op_mthi1, {"mthi1", F::rs}}, {op_mflo1, {"mflo1", F::rd}},
    {op_mtlo1, {"mtlo1", F::rs}}, {op_mult1, {"mult1", F::rd_rs_rt}}, {op_multu1, {"multu1", F::rd_rs_rt}},
    {op_div1, {"div1", F::rs_rt}}, {op_divu1, {"divu1", F::rs_rt}}, {op_madd1, {"madd1", F::rd_rs_rt}},
    {op_maddu1, {"maddu1", F::rd_rs_rt}}, {op_pmfhl, {"pmfhl", F::rd}}, {op_pmthl, {"pmthl", F::rs}},
    {op_psllh, {"psllh", F::rd_rt_sa}}, {op_psrlh, {"psrlh", F::rd_rt_sa}},
    {op_psrah, {"psrah", F::rd_rt_sa}}, {op_psllw, {"psllw", F::rd_rt_sa}},
    {op_psrlw, {"psrlw", F::rd_rt_sa}}, {op_psraw, {"psraw", F::rd_rt_sa}},
    {op_paddw, {"paddw", F::rd_rs_rt}}, {op_psubw, {"psubw", F::rd_rs_rt}},
    {op_pcgtw, {"pcgtw", F::rd_rs_rt}}, {op_pmaxw, {"pmaxw", F::rd_rs_rt}},
    {op_paddh, {"paddh", F::rd_rs_rt}}, {op_psubh, {"psubh", F::rd_rs_rt}},
    {op_pcgth, {"pcgth", F::rd_rs_rt}}, {op_pmaxh, {"pmaxh", F::rd_rs_rt}},
    {op_paddb, {"paddb", F::rd_rs_rt}}, {op_psubb, {"psubb", F::rd_rs_rt}},
    {op_pcgtb, {"pcgtb", F::rd_rs_rt}}, {op_paddsw, {"paddsw", F::rd_rs_rt}},
    {op_psubsw, {"psubsw", F::rd_rs_rt}}, {op_pextlw, {"pextlw", F::rd_rs_rt}},
    {op_ppacw, {"ppacw", F::rd_rs_rt}}, {op_paddsh, {"paddsh", F::rd_rs_rt}},
    {op_psubsh, {"psubsh", F::rd_rs_rt}}, {op_pextlh, {"pextlh", F::rd_rs_rt}},
    {op_ppach, {"ppach", F::rd_rs_rt}}, {op_paddsb, {"paddsb", F::rd_rs_rt}},
    {op_psubsb, {"psubsb", F::rd_rs_rt}}, {op_pextlb, {"pextlb", F::rd_rs_rt}},
    {op_ppacb, {"ppacb", F::rd_rs_rt}}, {op_pext5, {"pext5", F::rd_rt}}, {op_ppac5, {"ppac5", F::rd_rt}},
    {op_pabsw, {"pabsw", F::rd_rt}}, {op_pceqw, {"pceqw", F::rd_rs_rt}}, {op_pminw, {"pminw", F::rd_rs_rt}},
    {op_padsbh, {"padsbh", F::rd_rs_rt}}, {op_pabsh, {"pabsh", F::rd_rt}},
    {op_pceqh, {"pceqh", F::rd_rs_rt}}, {op_pminh, {"pminh", F::rd_rs_rt}},
    {op_pceqb, {"pceqb", F::rd_rs_rt}}, {op_padduw, {"padduw", F::rd_rs_rt}},
    {op_psubuw, {"psubuw", F::rd_rs_rt}}, {op_pextuw, {"pextuw", F::rd_rs_rt}},
    {op_padduh, {"padduh", F::rd_rs_rt}}, {op_psubuh, {"psubuh", F::rd_rs_rt}},
    {op_pextuh, {"pextuh", F::rd_rs_rt}}, {op_paddub, {"paddub", F::rd_rs_rt}},
    {op_psubub, {"psubub", F::rd_rs_rt}}, {op_pextub, {"pextub", F::rd_rs_rt}},
    {op_qfsrv, {"qfsrv", F::rd_rs_rt}}, {op_pmaddw, {"pmaddw", F::rd_rs_rt}},
    {op_psllvw, {"psllvw", F::rd_rt_rs}}, {op_psrlvw, {"psrlvw", F::rd_rt_rs}},
    {op_pmsubw, {"pmsubw", F::rd_rs_rt}}, {op_pmfhi, {"pmfhi", F::rd}}, {op_pmflo, {"pmflo", F::rd}},
    {op_pinth, {"pinth", F::rd_rs_rt}}, {op_pmultw, {"pmultw", F::rd_rs_rt}},
    {op_pdivw, {"pdivw", F::rs_rt}}, {op_pcpyld, {"pcpyld", F::rd_rs_rt}},
    {op_pmaddh, {"pmaddh", F::rd_rs_rt}}, {op_phmadh, {"phmadh", F::rd_rs_rt}},
    {op_pand, {"pand", F::rd_rs_rt}}, {op_pxor, {"pxor", F::rd_rs_rt}},
    {op_pmsubh, {"pmsubh", F::rd_rs_rt}}, {op_phmsbh, {"phmsbh", F::rd_rs_rt}},
    {op_pexeh, {"pexeh", F::rd_rt}}, {op_prevh, {"prevh", F::rd_rt}}, {op_pmulth, {"pmulth", F::rd_rs_rt}},
    {op_pdivbw, {"pdivbw", F::rs_rt}}, {op_pexew, {"pexew", F::rd_rt}}, {op_prot3w, {"prot3w", F::rd_rt}},
    {op_pmadduw, {"pmadduw", F::rd_rs_rt}}, {op_psravw, {"psravw", F::rd_rt_rs}},
    {op_pmthi, {"pmthi", F::rs}}, {op_pmtlo, {"pmtlo", F::rs}}, {op_pinteh, {"pinteh", F::rd_rs_rt}},
    {op_pmultuw, {"pmultuw", F::rd_rs_rt}}, {op_pdivuw, {"pdivuw", F::rs_rt}},
    {op_pcpyud, {"pcpyud", F::rd_rs_rt}}, {op_por, {"por", F::rd_rs_rt}}, {op_pnor, {"pnor", F::rd_rs_rt}},
    {op_pexch, {"pexch", F::rd_rt}}, {op_pcpyh, {"pcpyh", F::rd_rt}}, {op_pexcw, {"pexcw", F::rd_rt}},
    {op_mfc0, {"mfc0", F::rt_cop0}}, {op_mtc0, {"mtc0", F::rt_cop0}}, {op_bc0f, {"bc0f", F::branch}},
    {op_bc0t, {"bc0t", F::branch}}, {op_bc0fl, {"bc0fl", F::branch}}, {op_bc0tl, {"bc0tl", F::branch}},
    {op_tlbr, {"tlbr", F::none}}, {op_tlbwi, {"tlbwi", F::none}}, {op_tlbwr, {"tlbwr", F::none}},
    {op_tlbp, {"tlbp", F::none}}, {op_eret, {"eret", F::none}}, {op_ei, {"ei", F::none}},
    {op_di, {"di", F::none}}, {op_mfc1, {"mfc1", F::rt_fpr}}, {op_cfc1, {"cfc1", F::rt_fpr}},
    {op_mtc1, {"mtc1", F::rt_fpr}}, {op_ctc1, {"ctc1", F::rt_fpr}}, {op_bc1f, {"bc1f", F::branch}},
    {op_bc1t, {"bc1t", F::branch}}, {op_bc1fl, {"bc1fl", F::branch}}, {op_bc1tl, {"bc1tl", F::branch}},
    {op_add_s, {"add.s", F::fd_fs_ft}}, {op_sub_s, {"sub.s", F::fd_fs_ft}},
    {op_mul_s, {"mul.s", F::fd_fs_ft}}, {op_div_s, {"div.s", F::fd_fs_ft}},
    {op_sqrt_s, {"sqrt.s", F::fd_ft}}, {op_abs_s, {"abs.s", F::fd_fs}}, {op_mov_s, {"mov.s", F::fd_fs}},
    {op_neg_s, {"neg.s", F::fd_fs}}, {op_rsqrt_s, {"rsqrt.s", F::fd_fs_ft}},
    {op_adda_s, {"adda.s", F::fs_ft}}, {op_suba_s, {"suba.s", F::fs_ft}}, {op_mula_s, {"mula.s", F::fs_ft}},
    {op_madd_s, {"madd.s", F::fd_fs_ft}}, {op_msub_s, {"msub.s", F::fd_fs_ft}},
    {op_madda_s, {"madda.s", F::fs_ft}}, {op_msuba_s, {"msuba.s", F::fs_ft}},
    {op_cvt_w_s, {"cvt.w.s", F::fd_fs}}, {op_max_s, {"max.s", F::fd_fs_ft}},
    {op_min_s, {"min.s", F::fd_fs_ft}}, {op_c_f_s, {"c.f.s", F::fs_ft}}, {op_c_eq_s, {"c.eq.s", F::fs_ft}},
    {op_c_lt_s, {"c.lt.s", F::fs_ft}}, {op_c_le_s, {"c.le.s", F::fs_ft}},
    {op_cvt_s_w, {"cvt.s.w", F::fd_fs}}, {op_qmfc2, {"qmfc2", F::rt_vr}}, {op_cfc2, {"cfc2", F::rt_vr}},
    {op_qmtc2, {"qmtc2", F::rt_vr}}, {op_ctc2, {"ctc2", F::rt_vr}}, {op_bc2f, {"bc2f", F::branch}},
    {op_bc2t, {"bc2t", F::branch}}, {op_bc2fl, {"bc2fl", F::branch}}, {op_bc2tl, {"bc2tl", F::branch}},
    {op_vaddbc, {"vaddbc", F::vu0_macro}}, {op_vsubbc, {"vsubbc", F::vu0_macro}},
    {op_vmaddbc, {"vmaddbc", F::vu0_macro}}, {op_vmsubbc, {"vmsubbc", F::vu0_macro}},
    {op_vmaxbc, {"vmaxbc", F::vu0_macro}}, {op_vminibc, {"vminibc", F::vu0_macro}},
    {op_vmulbc, {"vmulbc", F::vu0_macro}}, {op_vmulq, {"vmulq", F::vu0_macro}},
    {op_vmaxi, {"vmaxi", F::vu0_macro}}, {op_vmuli, {"vmuli", F::vu0_macro}},
    {op_vminii, {"vminii", F::vu0_macro}}, {op_vaddq, {"vaddq", F::vu0_macro}},
    {op_vmaddq, {"vmaddq", F::vu0_macro}}, {op_vaddi, {"vaddi", F::vu0_macro}},
    {op_vmaddi, {"vmaddi", F::vu0_macro}}, {op_vsubq, {"vsubq", F::vu0_macro}},
    {op_vmsubq, {"vmsubq", F::vu0_macro}}, {op_vsubi, {"vsubi", F::vu0_macro}},
    {op_vmsubi, {"vmsubi", F::vu0_macro}}, {op_vadd, {"vadd", F::vu0_macro}},
    {op_vmadd, {"vmadd", F::vu0_macro}}, {op_vmul, {"vmul", F::vu0_macro}},
    {op_vmax, {"vmax", F::vu0_macro}}, {op_vsub, {"vsub", F::vu0_macro}},
    {op_vmsub, {"vmsub", F::vu0_macro}}, {op_vopmsub, {"vopmsub", F::vu0_macro}},
    {op_vmini, {"vmini", F::vu0_macro}}, {op_viadd, {"viadd", F::vu0_macro}},
    {op_visub, {"visub", F::vu0_macro}}, {op_viaddi, {"viaddi", F::vu0_macro}},
    {op_viand, {"viand", F::vu0_macro}}, {op_vior, {"vior", F::vu0_macro}},
    {op_vcallms, {"vcallms", F::vu0_macro}}, {op_vcallmsr, {"vcallmsr", F::vu0_macro}},
    {op_vaddabc, {"vaddabc", F::vu0_macro}}, {op_vsubabc, {"vsubabc", F::vu0_macro}},
    {op_vmaddabc, {"vmaddabc", F::vu0_macro}}, {op_vmsubabc, {"vmsubabc", F::vu0_macro}},
    {op_vitof0, {"vitof0", F::vu0_macro}}, {op_vitof4, {"vitof4", F::vu0_macro}},
    {op_vitof12, {"vitof12", F::vu0_macro}}, {op_vitof15, {"vitof15", F::vu0_macro}},
    {op_vftoi0, {"vftoi0", F::vu0_macro}}, {op_vftoi4, {"vftoi4", F::vu0_macro}},
    {op_vftoi12, {"vftoi12", F::vu0_macro}}, {op_vftoi15, {"vftoi15", F::vu0_macro}},
    {op_vmulabc, {"vmulabc", F::vu0_macro}}, {op_vmulaq, {"vmulaq", F::vu0_macro}},
    {op_vabs, {"vabs", F::vu0_macro}}, {op_vmulai, {"vmulai", F::vu0_macro}},
    {op_vclip, {"vclip", F::vu0_macro}}, {op_vaddaq, {"vaddaq", F::vu0_macro}},
    {op_vmaddaq, {"vmaddaq", F::vu0_macro}}, {op_vaddai, {"vaddai", F::vu0_macro}},
    {op_vmaddai, {"vmaddai", F::vu0_macro}}, {op_vsubaq, {"vsubaq", F::vu0_macro}},
    {op_vmsubaq, {"vmsubaq", F::vu0_macro}}, {op_vsubai, {"vsubai", F::vu0_macro}},
    {op_vmsubai, {"vmsubai", F::vu0_macro}}, {op_vadda, {"vadda", F::vu0_macro}},
    {op_vmadda, {"vmadda", F::vu0_macro}}, {op_vmula, {"vmula", F::vu0_macro}},
    {op_vsuba, {"vsuba", F::vu0_macro}}, {op_vmsuba, {"vmsuba", F::vu0_macro}},
    {op_vopmula, {"vopmula", F::vu0_macro}}, {op_vnop, {"vnop", F::vu0_macro}},
    {op_vmove, {"vmove", F::vu0_macro}}, {op_vmr32, {"vmr32", F::vu0_macro}},
    {op_vlqi, {"vlqi", F::vu0_macro}}, {op_vsqi, {"vsqi", F::vu0_macro}}, {op_vlqd, {"vlqd", F::vu0_macro}},
    {op_vsqd, {"vsqd", F::vu0_macro}}, {op_vdiv, {"vdiv", F::vu0_macro}},
    {op_vsqrt, {"vsqrt", F::vu0_macro}}, {op_vrsqrt, {"vrsqrt", F::vu0_macro}},
    {op_vwaitq, {"vwaitq", F::vu0_macro}}, {op_vmtir, {"vmtir", F::vu0_macro}},
    {op_vmfir, {"vmfir", F::vu0_macro}}, {op_vilwr, {"vilwr", F::vu0_macro}},
    {op_viswr, {"viswr", F::vu0_macro}}, {op_vrnext, {"vrnext", F::vu0_macro}},
    {op_vrget, {"vrget", F::vu0_macro}}, {op_vrinit, {"vrinit", F::vu0_macro}},
    {op_vrxor, {"vrxor", F::vu0_macro}},
};
// clang-format on

constexpr std::array<OpInfo, op_count> make_op_table() {
    static_assert(std::size(op_rows) == op_count);
    std::array<OpInfo, op_count> table{};
    for (std::size_t i = 0; i < op_count; ++i) {
        if (op_rows[i].id != i)
            throw "op_rows out of id order";
        table[i] = op_rows[i].info;
    }
    return table;
}
constexpr std::array<OpInfo, op_count> op_table_data = make_op_table();

// The decode tables. Each picks an entry by one field of the word; an entry is an opcode id, or, with
// sub_table set, the table that decides further. Entries that no row names are 0 (not an instruction).

// A field of the word as a table index: ((word >> shift) & mask) | (word & low_mask).
struct Field {
    std::uint8_t shift;
    std::uint8_t mask;
    std::uint8_t low_mask;
};

namespace field {
constexpr Field op{26, 63, 0};
constexpr Field rs{21, 31, 0};
constexpr Field rt{16, 31, 0};
constexpr Field funct{0, 63, 0};
constexpr Field sa{6, 31, 0};
// sa times 4 plus the low two bits of funct
constexpr Field vu0_special2{4, 31 << 2, 3};
} // namespace field

enum TableId : std::uint16_t {
    t_primary,
    t_special,
    t_regimm,
    t_cop0,
    t_cop0_bc,
    t_cop0_co,
    t_cop1,
    t_cop1_bc,
    t_fpu_s,
    t_fpu_w,
    t_cop2,
    t_cop2_bc,
    t_vu0_special1,
    t_vu0_special2,
    t_mmi,
    t_mmi0,
    t_mmi1,
    t_mmi2,
    t_mmi3,
    t_count
};

constexpr std::uint16_t sub_table = 0x8000;
constexpr std::uint16_t sub(TableId table) {
    return sub_table | table;
}

// One field value, or a run of values, and its entry.
struct Row {
    unsigned first;
    unsigned last;
    std::uint16_t entry;
    constexpr Row(unsigned value, std::uint16_t e) : first(value), last(value), entry(e) {}
    constexpr Row(unsigned f, unsigned l, std::uint16_t e) : first(f), last(l), entry(e) {}
};

template <std::size_t N> constexpr std::array<std::uint16_t, N> table_of(std::initializer_list<Row> rows) {
    std::array<std::uint16_t, N> table{};
    for (const Row& row : rows)
        for (unsigned v = row.first; v <= row.last; ++v) {
            if (v >= N || table[v] != 0)
                throw "decode row outside its table or given twice";
            table[v] = row.entry;
        }
    return table;
}

// clang-format off
constexpr auto primary_ops = table_of<64>({
    {0, sub(t_special)}, {1, sub(t_regimm)}, {16, sub(t_cop0)}, {17, sub(t_cop1)}, {18, sub(t_cop2)},
    {28, sub(t_mmi)},
    {2, op_j}, {3, op_jal}, {4, op_beq}, {5, op_bne}, {6, op_blez}, {7, op_bgtz}, {8, op_addi},
    {9, op_addiu}, {10, op_slti}, {11, op_sltiu}, {12, op_andi}, {13, op_ori}, {14, op_xori}, {15, op_lui},
    {20, op_beql}, {21, op_bnel}, {22, op_blezl}, {23, op_bgtzl}, {24, op_daddi}, {25, op_daddiu},
    {26, op_ldl}, {27, op_ldr}, {30, op_lq}, {31, op_sq}, {32, op_lb}, {33, op_lh}, {34, op_lwl},
    {35, op_lw}, {36, op_lbu}, {37, op_lhu}, {38, op_lwr}, {39, op_lwu}, {40, op_sb}, {41, op_sh},
    {42, op_swl}, {43, op_sw}, {44, op_sdl}, {45, op_sdr}, {46, op_swr}, {47, op_cache}, {49, op_lwc1},
    {51, op_pref}, {54, op_lqc2}, {55, op_ld}, {57, op_swc1}, {62, op_sqc2}, {63, op_sd},
});

constexpr auto special_ops = table_of<64>({
    {0, op_sll}, {2, op_srl}, {3, op_sra}, {4, op_sllv}, {6, op_srlv}, {7, op_srav}, {8, op_jr},
    {9, op_jalr}, {10, op_movz}, {11, op_movn}, {12, op_syscall}, {13, op_break}, {15, op_sync},
    {16, op_mfhi}, {17, op_mthi}, {18, op_mflo}, {19, op_mtlo}, {20, op_dsllv}, {22, op_dsrlv},
    {23, op_dsrav}, {24, op_mult}, {25, op_multu}, {26, op_div}, {27, op_divu}, {32, op_add}, {33, op_addu},
    {34, op_sub}, {35, op_subu}, {36, op_and}, {37, op_or}, {38, op_xor}, {39, op_nor}, {40, op_mfsa},
    {41, op_mtsa}, {42, op_slt}, {43, op_sltu}, {44, op_dadd}, {45, op_daddu}, {46, op_dsub},
    {47, op_dsubu}, {48, op_tge}, {49, op_tgeu}, {50, op_tlt}, {51, op_tltu}, {52, op_teq}, {54, op_tne},
    {56, op_dsll}, {58, op_dsrl}, {59, op_dsra}, {60, op_dsll32}, {62, op_dsrl32}, {63, op_dsra32},
});

constexpr auto regimm_ops = table_of<32>({
    {0, op_bltz}, {1, op_bgez}, {2, op_bltzl}, {3, op_bgezl}, {8, op_tgei}, {9, op_tgeiu}, {10, op_tlti},
    {11, op_tltiu}, {12, op_teqi}, {14, op_tnei}, {16, op_bltzal}, {17, op_bgezal}, {18, op_bltzall},
    {19, op_bgezall}, {24, op_mtsab}, {25, op_mtsah},
});

// COP0 by rs: the moves whatever the other fields hold (breakpoint and performance-counter moves
// included), the branches by rt, the TLB and exception operations by funct.
constexpr auto cop0_ops = table_of<32>({
    {0, op_mfc0}, {4, op_mtc0}, {8, sub(t_cop0_bc)}, {16, sub(t_cop0_co)},
});
constexpr auto cop0_bc_ops = table_of<32>({{0, op_bc0f}, {1, op_bc0t}, {2, op_bc0fl}, {3, op_bc0tl}});
constexpr auto cop0_co_ops = table_of<64>({
    {1, op_tlbr}, {2, op_tlbwi}, {6, op_tlbwr}, {8, op_tlbp}, {24, op_eret}, {56, op_ei}, {57, op_di},
});

// COP1 by rs: only the single format computes; the word format only converts.
constexpr auto cop1_ops = table_of<32>({
    {0, op_mfc1}, {2, op_cfc1}, {4, op_mtc1}, {6, op_ctc1}, {8, sub(t_cop1_bc)}, {16, sub(t_fpu_s)},
    {20, sub(t_fpu_w)},
});
constexpr auto cop1_bc_ops = table_of<32>({{0, op_bc1f}, {1, op_bc1t}, {2, op_bc1fl}, {3, op_bc1tl}});
constexpr auto fpu_s_ops = table_of<64>({
    {0, op_add_s}, {1, op_sub_s}, {2, op_mul_s}, {3, op_div_s}, {4, op_sqrt_s}, {5, op_abs_s},
    {6, op_mov_s}, {7, op_neg_s}, {22, op_rsqrt_s}, {24, op_adda_s}, {25, op_suba_s}, {26, op_mula_s},
    {28, op_madd_s}, {29, op_msub_s}, {30, op_madda_s}, {31, op_msuba_s}, {36, op_cvt_w_s}, {40, op_max_s},
    {41, op_min_s}, {48, op_c_f_s}, {50, op_c_eq_s}, {52, op_c_lt_s}, {54, op_c_le_s},
});
constexpr auto fpu_w_ops = table_of<64>({{32, op_cvt_s_w}});

// COP2 by rs: with bit 4 set a VU0 macro instruction; the moves ignore their interlock bit.
constexpr auto cop2_ops = table_of<32>({
    {1, op_qmfc2}, {2, op_cfc2}, {5, op_qmtc2}, {6, op_ctc2}, {8, sub(t_cop2_bc)},
    {16, 31, sub(t_vu0_special1)},
});
constexpr auto cop2_bc_ops = table_of<32>({{0, op_bc2f}, {1, op_bc2t}, {2, op_bc2fl}, {3, op_bc2tl}});

// The broadcast forms take four entries each, one per broadcast field in bc.
constexpr auto vu0_special1_ops = table_of<64>({
    {0, 3, op_vaddbc}, {4, 7, op_vsubbc}, {8, 11, op_vmaddbc}, {12, 15, op_vmsubbc}, {16, 19, op_vmaxbc},
    {20, 23, op_vminibc}, {24, 27, op_vmulbc}, {28, op_vmulq}, {29, op_vmaxi}, {30, op_vmuli},
    {31, op_vminii}, {32, op_vaddq}, {33, op_vmaddq}, {34, op_vaddi}, {35, op_vmaddi}, {36, op_vsubq},
    {37, op_vmsubq}, {38, op_vsubi}, {39, op_vmsubi}, {40, op_vadd}, {41, op_vmadd}, {42, op_vmul},
    {43, op_vmax}, {44, op_vsub}, {45, op_vmsub}, {46, op_vopmsub}, {47, op_vmini}, {48, op_viadd},
    {49, op_visub}, {50, op_viaddi}, {52, op_viand}, {53, op_vior}, {56, op_vcallms}, {57, op_vcallmsr},
    {60, 63, sub(t_vu0_special2)},
});

// Indexed by sa times 4 plus the low two bits of funct.
constexpr auto vu0_special2_ops = table_of<128>({
    {0, 3, op_vaddabc}, {4, 7, op_vsubabc}, {8, 11, op_vmaddabc}, {12, 15, op_vmsubabc}, {16, op_vitof0},
    {17, op_vitof4}, {18, op_vitof12}, {19, op_vitof15}, {20, op_vftoi0}, {21, op_vftoi4},
    {22, op_vftoi12}, {23, op_vftoi15}, {24, 27, op_vmulabc}, {28, op_vmulaq}, {29, op_vabs},
    {30, op_vmulai}, {31, op_vclip}, {32, op_vaddaq}, {33, op_vmaddaq}, {34, op_vaddai}, {35, op_vmaddai},
    {36, op_vsubaq}, {37, op_vmsubaq}, {38, op_vsubai}, {39, op_vmsubai}, {40, op_vadda}, {41, op_vmadda},
    {42, op_vmula}, {44, op_vsuba}, {45, op_vmsuba}, {46, op_vopmula}, {47, op_vnop}, {48, op_vmove},
    {49, op_vmr32}, {52, op_vlqi}, {53, op_vsqi}, {54, op_vlqd}, {55, op_vsqd}, {56, op_vdiv},
    {57, op_vsqrt}, {58, op_vrsqrt}, {59, op_vwaitq}, {60, op_vmtir}, {61, op_vmfir}, {62, op_vilwr},
    {63, op_viswr}, {64, op_vrnext}, {65, op_vrget}, {66, op_vrinit}, {67, op_vrxor},
});

// MMI by funct; four funct values lead to the MMI0-MMI3 groups by sa.
constexpr auto mmi_ops = table_of<64>({
    {8, sub(t_mmi0)}, {40, sub(t_mmi1)}, {9, sub(t_mmi2)}, {41, sub(t_mmi3)},
    {0, op_madd}, {1, op_maddu}, {4, op_plzcw}, {16, op_mfhi1}, {17, op_mthi1}, {18, op_mflo1},
    {19, op_mtlo1}, {24, op_mult1}, {25, op_multu1}, {26, op_div1}, {27, op_divu1}, {32, op_madd1},
    {33, op_maddu1}, {48, op_pmfhl}, {49, op_pmthl}, {52, op_psllh}, {54, op_psrlh}, {55, op_psrah},
    {60, op_psllw}, {62, op_psrlw}, {63, op_psraw},
});
constexpr auto mmi0_ops = table_of<32>({
    {0, op_paddw}, {1, op_psubw}, {2, op_pcgtw}, {3, op_pmaxw}, {4, op_paddh}, {5, op_psubh}, {6, op_pcgth},
    {7, op_pmaxh}, {8, op_paddb}, {9, op_psubb}, {10, op_pcgtb}, {16, op_paddsw}, {17, op_psubsw},
    {18, op_pextlw}, {19, op_ppacw}, {20, op_paddsh}, {21, op_psubsh}, {22, op_pextlh}, {23, op_ppach},
    {24, op_paddsb}, {25, op_psubsb}, {26, op_pextlb}, {27, op_ppacb}, {30, op_pext5}, {31, op_ppac5},
});
constexpr auto mmi1_ops = table_of<32>({
    {1, op_pabsw}, {2, op_pceqw}, {3, op_pminw}, {4, op_padsbh}, {5, op_pabsh}, {6, op_pceqh},
    {7, op_pminh}, {10, op_pceqb}, {16, op_padduw}, {17, op_psubuw}, {18, op_pextuw}, {20, op_padduh},
    {21, op_psubuh}, {22, op_pextuh}, {24, op_paddub}, {25, op_psubub}, {26, op_pextub}, {27, op_qfsrv},
});
constexpr auto mmi2_ops = table_of<32>({
    {0, op_pmaddw}, {2, op_psllvw}, {3, op_psrlvw}, {4, op_pmsubw}, {8, op_pmfhi}, {9, op_pmflo},
    {10, op_pinth}, {12, op_pmultw}, {13, op_pdivw}, {14, op_pcpyld}, {16, op_pmaddh}, {17, op_phmadh},
    {18, op_pand}, {19, op_pxor}, {20, op_pmsubh}, {21, op_phmsbh}, {26, op_pexeh}, {27, op_prevh},
    {28, op_pmulth}, {29, op_pdivbw}, {30, op_pexew}, {31, op_prot3w},
});
constexpr auto mmi3_ops = table_of<32>({
    {0, op_pmadduw}, {3, op_psravw}, {8, op_pmthi}, {9, op_pmtlo}, {10, op_pinteh}, {12, op_pmultuw},
    {13, op_pdivuw}, {14, op_pcpyud}, {18, op_por}, {19, op_pnor}, {26, op_pexch}, {27, op_pcpyh},
    {30, op_pexcw},
});
// clang-format on

struct DecodeTable {
    TableId id;
    Field field;
    const std::uint16_t* entries;
    std::size_t size;
};

template <std::size_t N>
constexpr DecodeTable table(TableId id, Field field, const std::array<std::uint16_t, N>& entries) {
    return {id, field, entries.data(), N};
}

constexpr DecodeTable decode_tables[] = {
    table(t_primary, field::op, primary_ops),
    table(t_special, field::funct, special_ops),
    table(t_regimm, field::rt, regimm_ops),
    table(t_cop0, field::rs, cop0_ops),
    table(t_cop0_bc, field::rt, cop0_bc_ops),
    table(t_cop0_co, field::funct, cop0_co_ops),
    table(t_cop1, field::rs, cop1_ops),
    table(t_cop1_bc, field::rt, cop1_bc_ops),
    table(t_fpu_s, field::funct, fpu_s_ops),
    table(t_fpu_w, field::funct, fpu_w_ops),
    table(t_cop2, field::rs, cop2_ops),
    table(t_cop2_bc, field::rt, cop2_bc_ops),
    table(t_vu0_special1, field::funct, vu0_special1_ops),
    table(t_vu0_special2, field::vu0_special2, vu0_special2_ops),
    table(t_mmi, field::funct, mmi_ops),
    table(t_mmi0, field::sa, mmi0_ops),
    table(t_mmi1, field::sa, mmi1_ops),
    table(t_mmi2, field::sa, mmi2_ops),
    table(t_mmi3, field::sa, mmi3_ops),
};

// Every table sits at its own index, covers every value of its field, and leads only to later
// tables, so the decode loop ends after a few steps.
constexpr bool decode_tables_are_sound() {
    static_assert(std::size(decode_tables) == t_count);
    for (std::size_t t = 0; t < t_count; ++t) {
        const DecodeTable& table = decode_tables[t];
        if (table.id != t || table.size != (table.field.mask | table.field.low_mask) + 1u)
            return false;
        for (std::size_t i = 0; i < table.size; ++i) {
            const std::uint16_t e = table.entries[i];
            if ((e & sub_table) ? (e & ~sub_table) <= t || (e & ~sub_table) >= t_count : e >= op_count)
                return false;
        }
    }
    return true;
}
static_assert(decode_tables_are_sound());

inline unsigned field_value(Field field, std::uint32_t word) {
    return ((word >> field.shift) & field.mask) | (word & field.low_mask);
}

// Control flow by opcode id; every id not named has Flow::None and is not likely.
struct FlowRow {
    std::uint16_t id;
    Flow flow;
    std::uint8_t likely;
};

// clang-format off
constexpr FlowRow flow_rows[] = {
    {op_bltz, Flow::Branch, 0},  {op_bgez, Flow::Branch, 0},  {op_beq, Flow::Branch, 0},
    {op_bne, Flow::Branch, 0},   {op_blez, Flow::Branch, 0},  {op_bgtz, Flow::Branch, 0},
    {op_bc0f, Flow::Branch, 0},  {op_bc0t, Flow::Branch, 0},  {op_bc1f, Flow::Branch, 0},
    {op_bc1t, Flow::Branch, 0},  {op_bc2f, Flow::Branch, 0},  {op_bc2t, Flow::Branch, 0},
    {op_bltzl, Flow::Branch, 1}, {op_bgezl, Flow::Branch, 1}, {op_beql, Flow::Branch, 1},
    {op_bnel, Flow::Branch, 1},  {op_blezl, Flow::Branch, 1}, {op_bgtzl, Flow::Branch, 1},
    {op_bc0fl, Flow::Branch, 1}, {op_bc0tl, Flow::Branch, 1}, {op_bc1fl, Flow::Branch, 1},
    {op_bc1tl, Flow::Branch, 1}, {op_bc2fl, Flow::Branch, 1}, {op_bc2tl, Flow::Branch, 1},
    {op_bltzal, Flow::BranchLink, 0},  {op_bgezal, Flow::BranchLink, 0},
    {op_bltzall, Flow::BranchLink, 1}, {op_bgezall, Flow::BranchLink, 1},
    {op_j, Flow::Jump, 0},       {op_jal, Flow::JumpLink, 0}, {op_jr, Flow::JumpReg, 0},
    {op_jalr, Flow::JumpLinkReg, 0},
    {op_syscall, Flow::Syscall, 0}, {op_break, Flow::Break, 0}, {op_eret, Flow::Eret, 0},
};
// clang-format on

struct Control {
    Flow flow = Flow::None;
    std::uint8_t likely = 0;
};

constexpr std::array<Control, op_count> make_controls() {
    std::array<Control, op_count> controls{};
    for (const FlowRow& row : flow_rows)
        controls[row.id] = {row.flow, row.likely};
    return controls;
}
constexpr std::array<Control, op_count> controls = make_controls();

// Which general-purpose register an instruction writes, decided once per id in this order: the ids
// that write none though their operand format names one, the links that write r31, then the format.
enum class Writes : std::uint8_t { none, rd, rt, ra };

constexpr std::uint16_t writes_none[] = {
    op_sb,   op_sh,   op_swl,  op_sw,    op_sdl,   op_sdr,    op_swr,    op_sd, op_sq, // stores
    op_mtc0, op_mtc1, op_ctc1, op_qmtc2, op_ctc2,                                      // moves out
    op_div,  op_divu, op_div1, op_divu1, op_pdivw, op_pdivbw, op_pdivuw,               // HI and LO only
};
constexpr std::uint16_t writes_ra[] = {op_bltzal, op_bgezal, op_bltzall, op_bgezall, op_jal};

// The register field each operand format writes, in format order: the formats that begin with rd or
// rt name their destination first.
constexpr Writes writes_by_format[] = {
    Writes::none, Writes::none, Writes::rd,   Writes::rd,   Writes::rd,   Writes::rd,   Writes::rd,   // 0-6
    Writes::none, Writes::rd,   Writes::none, Writes::rt,   Writes::rt,   Writes::rt,   Writes::none, // 7-13
    Writes::none, Writes::none, Writes::none, Writes::rt,   Writes::none, Writes::none, Writes::none, // 14-20
    Writes::none, Writes::rt,   Writes::rt,   Writes::none, Writes::none, Writes::none, Writes::none, // 21-27
    Writes::rt,   Writes::none,                                                                       // 28-29
};
static_assert(std::size(writes_by_format) == static_cast<std::size_t>(F::vu0_macro) + 1);

constexpr std::array<Writes, op_count> make_writes() {
    std::array<Writes, op_count> writes{};
    for (std::size_t id = 0; id < op_count; ++id)
        writes[id] = writes_by_format[static_cast<std::size_t>(op_table_data[id].format)];
    for (std::uint16_t id : writes_ra)
        writes[id] = Writes::ra;
    for (std::uint16_t id : writes_none)
        writes[id] = Writes::none;
    return writes;
}
constexpr std::array<Writes, op_count> written_register = make_writes();

} // namespace

const std::array<OpInfo, op_count> op_table = op_table_data;

std::uint16_t decode_op(std::uint32_t word) {
    const DecodeTable* table = &decode_tables[t_primary];
    for (;;) {
        const std::uint16_t entry = table->entries[field_value(table->field, word)];
        if (!(entry & sub_table))
            return entry;
        table = &decode_tables[entry & ~sub_table];
    }
}

Insn decode(std::uint32_t word) {
    Insn insn;
    insn.word = word;
    insn.op = decode_op(word);
    insn.flow = controls[insn.op].flow;
    insn.likely = controls[insn.op].likely;
    return insn;
}

std::string_view op_name(std::uint16_t id) {
    return op_table[id < op_count ? id : std::uint16_t{op_invalid}].mnemonic;
}

std::uint32_t branch_target(std::uint32_t pc, const Insn& insn) {
    if (insn.flow == Flow::Jump || insn.flow == Flow::JumpLink)
        return ((pc + 4) & 0xF0000000) | (insn.jump_index() << 2);
    return pc + 4 + (static_cast<std::uint32_t>(static_cast<std::int32_t>(insn.simm())) << 2);
}

int Insn::written_gpr() const {
    unsigned reg = 0;
    switch (written_register[op < op_count ? op : std::uint16_t{op_invalid}]) {
    case Writes::none:
        return -1;
    case Writes::ra:
        return 31;
    case Writes::rd:
        reg = rd();
        break;
    case Writes::rt:
        reg = rt();
        break;
    }
    return reg == 0 ? -1 : static_cast<int>(reg);
}

bool Insn::is_unconditional() const {
    switch (flow) {
    case Flow::Jump:
    case Flow::JumpReg:
        return true;
    case Flow::Branch:
        return (op == op_beq && rs() == rt()) || ((op == op_bgez || op == op_blez) && rs() == 0);
    default:
        return false;
    }
}

bool Insn::has_branch_condition() const {
    static constexpr std::uint16_t computed[] = {
        op_bltz, op_bltzl, op_bgez, op_bgezl, op_blez, op_blezl, op_bgtz, op_bgtzl,
        op_beq,  op_beql,  op_bne,  op_bnel,  op_bc1t, op_bc1tl, op_bc1f, op_bc1fl,
    };
    for (std::uint16_t id : computed)
        if (op == id)
            return true;
    return false;
}

} // namespace qor
