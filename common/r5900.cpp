/*
 * Decodes MIPS R5900 instruction words into opcode ids and answers which registers an instruction
 * touches and how it steers control. One hand-written list gives each id its mnemonic, operand
 * format, place in the encoding and control flow; a second joins the decode tables into a tree.
 * The compiler checks both and expands them into lookup tables, so an inconsistent row stops the
 * build instead of misdecoding at run time. Decoding walks the tree from the major opcode down to
 * an id, and the Insn members then use that id as an index into per-id arrays. Everything shared
 * is constant, so no setup call is needed.
 */
#include "common/r5900.h"

#include <bit>
#include <cstddef>

namespace qor {

namespace {

using F = OperandFormat;
using C = BranchCondition;
using T = TrapTest;

// A field of the word as a table index: ((word >> shift) & mask) | (word & low_mask).
struct Field {
    // Applied before the mask. For the word 0x24020001, shift 26 and mask 63 give 9, the addiu
    // entry of t_primary.
    std::uint8_t shift;
    // Covers the bits in their place after the shift, so a mask with zero low bits leaves room
    // there for low_mask.
    std::uint8_t mask;
    // Taken from the unshifted word and joined to the rest; zero for the fields that are one run
    // of bits.
    std::uint8_t low_mask;
};

namespace field {
constexpr Field op{26, 63, 0};
// In coprocessor words these bits choose the operation, which is why the coprocessor tables are
// indexed by rs.
constexpr Field rs{21, 31, 0};
// The regimm and coprocessor branch tables use rt to tell their instructions apart, so there it
// names no register.
constexpr Field rt{16, 31, 0};
constexpr Field funct{0, 63, 0};
// The shift-amount bits; the four tables below t_mmi use them as a further function code.
constexpr Field sa{6, 31, 0};
// sa times 4 plus the low two bits of funct
constexpr Field vu0_special2{4, 31 << 2, 3};
} // namespace field

// The order carries meaning: table_fields is listed in it, and a link may lead only to a higher
// id, which keeps the tree free of loops. t_primary is the table where decoding starts.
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
    // Keep this last: it sizes the decode tables and the checks on table_fields.
    t_count
};

// The table each id picks its entry with: the first by the major opcode, the others by the field
// that decides below the entry that leads to them.
constexpr Field table_fields[] = {
    field::op,    field::funct, field::rt,    field::rs, field::rt, field::funct, field::rs,
    field::rt,    field::funct, field::funct, field::rs, field::rt, field::funct, field::vu0_special2,
    field::funct, field::sa,    field::sa,    field::sa, field::sa,
};
// Catches a missing or surplus field, but not two fields in the wrong order.
static_assert(std::size(table_fields) == t_count);

// Where an instruction sits in the encoding: the table that decides it and the run of its entries
// there (the broadcast forms take four entries, one per bc value).
struct Position {
    // Meaningful only when placed is true; the default would otherwise read as entry 0 of the
    // primary table.
    TableId table = t_primary;
    // Both ends of the run are included, so a single entry has first equal to last.
    std::uint8_t first = 0;
    std::uint8_t last = 0;
    // Tells a real position at table 0, entry 0 from no position at all.
    bool placed = false;
};

// For an instruction that owns several neighbouring entries: vaddbc takes 0 to 3, and all four
// decode to the same id, leaving the low two bits to be read from the word.
constexpr Position at(TableId table, unsigned first, unsigned last) {
    return {table, static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last), true};
}
constexpr Position at(TableId table, unsigned value) {
    return at(table, value, value);
}
// Belongs to op_invalid alone; make_decode_tables refuses it on another row.
constexpr Position nowhere{};

// The defaults describe an instruction that just goes on to the next one, so ordinary rows leave
// this part out.
struct Control {
    Flow flow = Flow::None;
    std::uint8_t likely = 0; // 1 for the branch-likely forms
    // none is also what the coprocessor 0 and 2 branches and the linking branches carry, so none
    // does not mean that the instruction is no branch.
    BranchCondition condition = C::none;
    TrapTest trap = T::none; // what a trap instruction compares
};

// Everything the decoder knows of an instruction, once: its mnemonic, operand format, place in the
// encoding and control flow. The rows stand in id order; the registers an instruction reads and
// writes follow from its format (below).
struct OpRow {
    // Repeats the row's index so that the build can notice a row that was inserted, dropped or
    // moved without its id.
    std::uint16_t id;
    std::string_view mnemonic;
    // Also decides the registers read and written, apart from the ids listed as exceptions below.
    // Changing a format therefore changes register tracking too.
    OperandFormat format;
    Position at;
    // Has a default, so rows without control flow or a trap test end after their position.
    Control control{};
};

// clang-format off
constexpr OpRow op_rows[] = {
    {op_invalid, "invalid", F::none, nowhere},
    {op_sll, "sll", F::rd_rt_sa, at(t_special, 0)},
    {op_srl, "srl", F::rd_rt_sa, at(t_special, 2)},
    {op_sra, "sra", F::rd_rt_sa, at(t_special, 3)},
    {op_sllv, "sllv", F::rd_rt_rs, at(t_special, 4)},
    {op_srlv, "srlv", F::rd_rt_rs, at(t_special, 6)},
    {op_srav, "srav", F::rd_rt_rs, at(t_special, 7)},
    {op_jr, "jr", F::rs, at(t_special, 8), {Flow::JumpReg}},
    {op_jalr, "jalr", F::rd_rs, at(t_special, 9), {Flow::JumpLinkReg}},
    {op_movz, "movz", F::rd_rs_rt, at(t_special, 10)},
    {op_movn, "movn", F::rd_rs_rt, at(t_special, 11)},
    {op_syscall, "syscall", F::code, at(t_special, 12), {Flow::Syscall}},
    {op_break, "break", F::code, at(t_special, 13), {Flow::Break}},
    {op_sync, "sync", F::none, at(t_special, 15)},
    {op_mfhi, "mfhi", F::rd, at(t_special, 16)},
    {op_mthi, "mthi", F::rs, at(t_special, 17)},
    {op_mflo, "mflo", F::rd, at(t_special, 18)},
    {op_mtlo, "mtlo", F::rs, at(t_special, 19)},
    {op_dsllv, "dsllv", F::rd_rt_rs, at(t_special, 20)},
    {op_dsrlv, "dsrlv", F::rd_rt_rs, at(t_special, 22)},
    {op_dsrav, "dsrav", F::rd_rt_rs, at(t_special, 23)},
    {op_mult, "mult", F::rd_rs_rt, at(t_special, 24)},
    {op_multu, "multu", F::rd_rs_rt, at(t_special, 25)},
    {op_div, "div", F::rs_rt, at(t_special, 26)},
    {op_divu, "divu", F::rs_rt, at(t_special, 27)},
    {op_add, "add", F::rd_rs_rt, at(t_special, 32)},
    {op_addu, "addu", F::rd_rs_rt, at(t_special, 33)},
    {op_sub, "sub", F::rd_rs_rt, at(t_special, 34)},
    {op_subu, "subu", F::rd_rs_rt, at(t_special, 35)},
    {op_and, "and", F::rd_rs_rt, at(t_special, 36)},
    {op_or, "or", F::rd_rs_rt, at(t_special, 37)},
    {op_xor, "xor", F::rd_rs_rt, at(t_special, 38)},
    {op_nor, "nor", F::rd_rs_rt, at(t_special, 39)},
    {op_mfsa, "mfsa", F::rd, at(t_special, 40)},
    {op_mtsa, "mtsa", F::rs, at(t_special, 41)},
    {op_slt, "slt", F::rd_rs_rt, at(t_special, 42)},
    {op_sltu, "sltu", F::rd_rs_rt, at(t_special, 43)},
    {op_dadd, "dadd", F::rd_rs_rt, at(t_special, 44)},
    {op_daddu, "daddu", F::rd_rs_rt, at(t_special, 45)},
    {op_dsub, "dsub", F::rd_rs_rt, at(t_special, 46)},
    {op_dsubu, "dsubu", F::rd_rs_rt, at(t_special, 47)},
    {op_tge, "tge", F::rs_rt, at(t_special, 48), {Flow::None, 0, C::none, T::ge}},
    {op_tgeu, "tgeu", F::rs_rt, at(t_special, 49), {Flow::None, 0, C::none, T::geu}},
    {op_tlt, "tlt", F::rs_rt, at(t_special, 50), {Flow::None, 0, C::none, T::lt}},
    {op_tltu, "tltu", F::rs_rt, at(t_special, 51), {Flow::None, 0, C::none, T::ltu}},
    {op_teq, "teq", F::rs_rt, at(t_special, 52), {Flow::None, 0, C::none, T::eq}},
    {op_tne, "tne", F::rs_rt, at(t_special, 54), {Flow::None, 0, C::none, T::ne}},
    {op_dsll, "dsll", F::rd_rt_sa, at(t_special, 56)},
    {op_dsrl, "dsrl", F::rd_rt_sa, at(t_special, 58)},
    {op_dsra, "dsra", F::rd_rt_sa, at(t_special, 59)},
    {op_dsll32, "dsll32", F::rd_rt_sa, at(t_special, 60)},
    {op_dsrl32, "dsrl32", F::rd_rt_sa, at(t_special, 62)},
    {op_dsra32, "dsra32", F::rd_rt_sa, at(t_special, 63)},
    {op_bltz, "bltz", F::rs_branch, at(t_regimm, 0), {Flow::Branch, 0, C::ltz}},
    {op_bgez, "bgez", F::rs_branch, at(t_regimm, 1), {Flow::Branch, 0, C::gez}},
    {op_bltzl, "bltzl", F::rs_branch, at(t_regimm, 2), {Flow::Branch, 1, C::ltz}},
    {op_bgezl, "bgezl", F::rs_branch, at(t_regimm, 3), {Flow::Branch, 1, C::gez}},
    {op_tgei, "tgei", F::rs_simm, at(t_regimm, 8), {Flow::None, 0, C::none, T::ge}},
    {op_tgeiu, "tgeiu", F::rs_simm, at(t_regimm, 9), {Flow::None, 0, C::none, T::geu}},
    {op_tlti, "tlti", F::rs_simm, at(t_regimm, 10), {Flow::None, 0, C::none, T::lt}},
    {op_tltiu, "tltiu", F::rs_simm, at(t_regimm, 11), {Flow::None, 0, C::none, T::ltu}},
    {op_teqi, "teqi", F::rs_simm, at(t_regimm, 12), {Flow::None, 0, C::none, T::eq}},
    {op_tnei, "tnei", F::rs_simm, at(t_regimm, 14), {Flow::None, 0, C::none, T::ne}},
    {op_bltzal, "bltzal", F::rs_branch, at(t_regimm, 16), {Flow::BranchLink}},
    {op_bgezal, "bgezal", F::rs_branch, at(t_regimm, 17), {Flow::BranchLink}},
    {op_bltzall, "bltzall", F::rs_branch, at(t_regimm, 18), {Flow::BranchLink, 1}},
    {op_bgezall, "bgezall", F::rs_branch, at(t_regimm, 19), {Flow::BranchLink, 1}},
    {op_mtsab, "mtsab", F::rs_simm, at(t_regimm, 24)},
    {op_mtsah, "mtsah", F::rs_simm, at(t_regimm, 25)},
    {op_j, "j", F::jump, at(t_primary, 2), {Flow::Jump}},
    {op_jal, "jal", F::jump, at(t_primary, 3), {Flow::JumpLink}},
    {op_beq, "beq", F::rs_rt_branch, at(t_primary, 4), {Flow::Branch, 0, C::eq}},
    {op_bne, "bne", F::rs_rt_branch, at(t_primary, 5), {Flow::Branch, 0, C::ne}},
    {op_blez, "blez", F::rs_branch, at(t_primary, 6), {Flow::Branch, 0, C::lez}},
    {op_bgtz, "bgtz", F::rs_branch, at(t_primary, 7), {Flow::Branch, 0, C::gtz}},
    {op_addi, "addi", F::rt_rs_simm, at(t_primary, 8)},
    {op_addiu, "addiu", F::rt_rs_simm, at(t_primary, 9)},
    {op_slti, "slti", F::rt_rs_simm, at(t_primary, 10)},
    {op_sltiu, "sltiu", F::rt_rs_simm, at(t_primary, 11)},
    {op_andi, "andi", F::rt_rs_uimm, at(t_primary, 12)},
    {op_ori, "ori", F::rt_rs_uimm, at(t_primary, 13)},
    {op_xori, "xori", F::rt_rs_uimm, at(t_primary, 14)},
    {op_lui, "lui", F::rt_uimm, at(t_primary, 15)},
    {op_beql, "beql", F::rs_rt_branch, at(t_primary, 20), {Flow::Branch, 1, C::eq}},
    {op_bnel, "bnel", F::rs_rt_branch, at(t_primary, 21), {Flow::Branch, 1, C::ne}},
    {op_blezl, "blezl", F::rs_branch, at(t_primary, 22), {Flow::Branch, 1, C::lez}},
    {op_bgtzl, "bgtzl", F::rs_branch, at(t_primary, 23), {Flow::Branch, 1, C::gtz}},
    {op_daddi, "daddi", F::rt_rs_simm, at(t_primary, 24)},
    {op_daddiu, "daddiu", F::rt_rs_simm, at(t_primary, 25)},
    {op_ldl, "ldl", F::rt_offset_base, at(t_primary, 26)},
    {op_ldr, "ldr", F::rt_offset_base, at(t_primary, 27)},
    {op_lq, "lq", F::rt_offset_base, at(t_primary, 30)},
    {op_sq, "sq", F::rt_offset_base, at(t_primary, 31)},
    {op_lb, "lb", F::rt_offset_base, at(t_primary, 32)},
    {op_lh, "lh", F::rt_offset_base, at(t_primary, 33)},
    {op_lwl, "lwl", F::rt_offset_base, at(t_primary, 34)},
    {op_lw, "lw", F::rt_offset_base, at(t_primary, 35)},
    {op_lbu, "lbu", F::rt_offset_base, at(t_primary, 36)},
    {op_lhu, "lhu", F::rt_offset_base, at(t_primary, 37)},
    {op_lwr, "lwr", F::rt_offset_base, at(t_primary, 38)},
    {op_lwu, "lwu", F::rt_offset_base, at(t_primary, 39)},
    {op_sb, "sb", F::rt_offset_base, at(t_primary, 40)},
    {op_sh, "sh", F::rt_offset_base, at(t_primary, 41)},
    {op_swl, "swl", F::rt_offset_base, at(t_primary, 42)},
    {op_sw, "sw", F::rt_offset_base, at(t_primary, 43)},
    {op_sdl, "sdl", F::rt_offset_base, at(t_primary, 44)},
    {op_sdr, "sdr", F::rt_offset_base, at(t_primary, 45)},
    {op_swr, "swr", F::rt_offset_base, at(t_primary, 46)},
    {op_cache, "cache", F::number_offset_base, at(t_primary, 47)},
    {op_lwc1, "lwc1", F::fpr_offset_base, at(t_primary, 49)},
    {op_pref, "pref", F::number_offset_base, at(t_primary, 51)},
    {op_lqc2, "lqc2", F::vf_offset_base, at(t_primary, 54)},
    {op_ld, "ld", F::rt_offset_base, at(t_primary, 55)},
    {op_swc1, "swc1", F::fpr_offset_base, at(t_primary, 57)},
    {op_sqc2, "sqc2", F::vf_offset_base, at(t_primary, 62)},
    {op_sd, "sd", F::rt_offset_base, at(t_primary, 63)},
    {op_madd, "madd", F::rd_rs_rt, at(t_mmi, 0)},
    {op_maddu, "maddu", F::rd_rs_rt, at(t_mmi, 1)},
    {op_plzcw, "plzcw", F::rd_rs, at(t_mmi, 4)},
    {op_mfhi1, "mfhi1", F::rd, at(t_mmi, 16)},
    {op_mthi1, "mthi1", F::rs, at(t_mmi, 17)},
    {op_mflo1, "mflo1", F::rd, at(t_mmi, 18)},
    {op_mtlo1, "mtlo1", F::rs, at(t_mmi, 19)},
    {op_mult1, "mult1", F::rd_rs_rt, at(t_mmi, 24)},
    {op_multu1, "multu1", F::rd_rs_rt, at(t_mmi, 25)},
    {op_div1, "div1", F::rs_rt, at(t_mmi, 26)},
    {op_divu1, "divu1", F::rs_rt, at(t_mmi, 27)},
    {op_madd1, "madd1", F::rd_rs_rt, at(t_mmi, 32)},
    {op_maddu1, "maddu1", F::rd_rs_rt, at(t_mmi, 33)},
    {op_pmfhl, "pmfhl", F::rd, at(t_mmi, 48)},
    {op_pmthl, "pmthl", F::rs, at(t_mmi, 49)},
    {op_psllh, "psllh", F::rd_rt_sa, at(t_mmi, 52)},
    {op_psrlh, "psrlh", F::rd_rt_sa, at(t_mmi, 54)},
    {op_psrah, "psrah", F::rd_rt_sa, at(t_mmi, 55)},
    {op_psllw, "psllw", F::rd_rt_sa, at(t_mmi, 60)},
    {op_psrlw, "psrlw", F::rd_rt_sa, at(t_mmi, 62)},
    {op_psraw, "psraw", F::rd_rt_sa, at(t_mmi, 63)},
    {op_paddw, "paddw", F::rd_rs_rt, at(t_mmi0, 0)},
    {op_psubw, "psubw", F::rd_rs_rt, at(t_mmi0, 1)},
    {op_pcgtw, "pcgtw", F::rd_rs_rt, at(t_mmi0, 2)},
    {op_pmaxw, "pmaxw", F::rd_rs_rt, at(t_mmi0, 3)},
    {op_paddh, "paddh", F::rd_rs_rt, at(t_mmi0, 4)},
    {op_psubh, "psubh", F::rd_rs_rt, at(t_mmi0, 5)},
    {op_pcgth, "pcgth", F::rd_rs_rt, at(t_mmi0, 6)},
    {op_pmaxh, "pmaxh", F::rd_rs_rt, at(t_mmi0, 7)},
    {op_paddb, "paddb", F::rd_rs_rt, at(t_mmi0, 8)},
    {op_psubb, "psubb", F::rd_rs_rt, at(t_mmi0, 9)},
    {op_pcgtb, "pcgtb", F::rd_rs_rt, at(t_mmi0, 10)},
    {op_paddsw, "paddsw", F::rd_rs_rt, at(t_mmi0, 16)},
    {op_psubsw, "psubsw", F::rd_rs_rt, at(t_mmi0, 17)},
    {op_pextlw, "pextlw", F::rd_rs_rt, at(t_mmi0, 18)},
    {op_ppacw, "ppacw", F::rd_rs_rt, at(t_mmi0, 19)},
    {op_paddsh, "paddsh", F::rd_rs_rt, at(t_mmi0, 20)},
    {op_psubsh, "psubsh", F::rd_rs_rt, at(t_mmi0, 21)},
    {op_pextlh, "pextlh", F::rd_rs_rt, at(t_mmi0, 22)},
    {op_ppach, "ppach", F::rd_rs_rt, at(t_mmi0, 23)},
    {op_paddsb, "paddsb", F::rd_rs_rt, at(t_mmi0, 24)},
    {op_psubsb, "psubsb", F::rd_rs_rt, at(t_mmi0, 25)},
    {op_pextlb, "pextlb", F::rd_rs_rt, at(t_mmi0, 26)},
    {op_ppacb, "ppacb", F::rd_rs_rt, at(t_mmi0, 27)},
    {op_pext5, "pext5", F::rd_rt, at(t_mmi0, 30)},
    {op_ppac5, "ppac5", F::rd_rt, at(t_mmi0, 31)},
    {op_pabsw, "pabsw", F::rd_rt, at(t_mmi1, 1)},
    {op_pceqw, "pceqw", F::rd_rs_rt, at(t_mmi1, 2)},
    {op_pminw, "pminw", F::rd_rs_rt, at(t_mmi1, 3)},
    {op_padsbh, "padsbh", F::rd_rs_rt, at(t_mmi1, 4)},
    {op_pabsh, "pabsh", F::rd_rt, at(t_mmi1, 5)},
    {op_pceqh, "pceqh", F::rd_rs_rt, at(t_mmi1, 6)},
    {op_pminh, "pminh", F::rd_rs_rt, at(t_mmi1, 7)},
    {op_pceqb, "pceqb", F::rd_rs_rt, at(t_mmi1, 10)},
    {op_padduw, "padduw", F::rd_rs_rt, at(t_mmi1, 16)},
    {op_psubuw, "psubuw", F::rd_rs_rt, at(t_mmi1, 17)},
    {op_pextuw, "pextuw", F::rd_rs_rt, at(t_mmi1, 18)},
    {op_padduh, "padduh", F::rd_rs_rt, at(t_mmi1, 20)},
    {op_psubuh, "psubuh", F::rd_rs_rt, at(t_mmi1, 21)},
    {op_pextuh, "pextuh", F::rd_rs_rt, at(t_mmi1, 22)},
    {op_paddub, "paddub", F::rd_rs_rt, at(t_mmi1, 24)},
    {op_psubub, "psubub", F::rd_rs_rt, at(t_mmi1, 25)},
    {op_pextub, "pextub", F::rd_rs_rt, at(t_mmi1, 26)},
    {op_qfsrv, "qfsrv", F::rd_rs_rt, at(t_mmi1, 27)},
    {op_pmaddw, "pmaddw", F::rd_rs_rt, at(t_mmi2, 0)},
    {op_psllvw, "psllvw", F::rd_rt_rs, at(t_mmi2, 2)},
    {op_psrlvw, "psrlvw", F::rd_rt_rs, at(t_mmi2, 3)},
    {op_pmsubw, "pmsubw", F::rd_rs_rt, at(t_mmi2, 4)},
    {op_pmfhi, "pmfhi", F::rd, at(t_mmi2, 8)},
    {op_pmflo, "pmflo", F::rd, at(t_mmi2, 9)},
    {op_pinth, "pinth", F::rd_rs_rt, at(t_mmi2, 10)},
    {op_pmultw, "pmultw", F::rd_rs_rt, at(t_mmi2, 12)},
    {op_pdivw, "pdivw", F::rs_rt, at(t_mmi2, 13)},
    {op_pcpyld, "pcpyld", F::rd_rs_rt, at(t_mmi2, 14)},
    {op_pmaddh, "pmaddh", F::rd_rs_rt, at(t_mmi2, 16)},
    {op_phmadh, "phmadh", F::rd_rs_rt, at(t_mmi2, 17)},
    {op_pand, "pand", F::rd_rs_rt, at(t_mmi2, 18)},
    {op_pxor, "pxor", F::rd_rs_rt, at(t_mmi2, 19)},
    {op_pmsubh, "pmsubh", F::rd_rs_rt, at(t_mmi2, 20)},
    {op_phmsbh, "phmsbh", F::rd_rs_rt, at(t_mmi2, 21)},
    {op_pexeh, "pexeh", F::rd_rt, at(t_mmi2, 26)},
    {op_prevh, "prevh", F::rd_rt, at(t_mmi2, 27)},
    {op_pmulth, "pmulth", F::rd_rs_rt, at(t_mmi2, 28)},
    {op_pdivbw, "pdivbw", F::rs_rt, at(t_mmi2, 29)},
    {op_pexew, "pexew", F::rd_rt, at(t_mmi2, 30)},
    {op_prot3w, "prot3w", F::rd_rt, at(t_mmi2, 31)},
    {op_pmadduw, "pmadduw", F::rd_rs_rt, at(t_mmi3, 0)},
    {op_psravw, "psravw", F::rd_rt_rs, at(t_mmi3, 3)},
    {op_pmthi, "pmthi", F::rs, at(t_mmi3, 8)},
    {op_pmtlo, "pmtlo", F::rs, at(t_mmi3, 9)},
    {op_pinteh, "pinteh", F::rd_rs_rt, at(t_mmi3, 10)},
    {op_pmultuw, "pmultuw", F::rd_rs_rt, at(t_mmi3, 12)},
    {op_pdivuw, "pdivuw", F::rs_rt, at(t_mmi3, 13)},
    {op_pcpyud, "pcpyud", F::rd_rs_rt, at(t_mmi3, 14)},
    {op_por, "por", F::rd_rs_rt, at(t_mmi3, 18)},
    {op_pnor, "pnor", F::rd_rs_rt, at(t_mmi3, 19)},
    {op_pexch, "pexch", F::rd_rt, at(t_mmi3, 26)},
    {op_pcpyh, "pcpyh", F::rd_rt, at(t_mmi3, 27)},
    {op_pexcw, "pexcw", F::rd_rt, at(t_mmi3, 30)},
    {op_mfc0, "mfc0", F::rt_cop0, at(t_cop0, 0)},
    {op_mtc0, "mtc0", F::rt_cop0, at(t_cop0, 4)},
    {op_bc0f, "bc0f", F::branch, at(t_cop0_bc, 0), {Flow::Branch}},
    {op_bc0t, "bc0t", F::branch, at(t_cop0_bc, 1), {Flow::Branch}},
    {op_bc0fl, "bc0fl", F::branch, at(t_cop0_bc, 2), {Flow::Branch, 1}},
    {op_bc0tl, "bc0tl", F::branch, at(t_cop0_bc, 3), {Flow::Branch, 1}},
    {op_tlbr, "tlbr", F::none, at(t_cop0_co, 1)},
    {op_tlbwi, "tlbwi", F::none, at(t_cop0_co, 2)},
    {op_tlbwr, "tlbwr", F::none, at(t_cop0_co, 6)},
    {op_tlbp, "tlbp", F::none, at(t_cop0_co, 8)},
    {op_eret, "eret", F::none, at(t_cop0_co, 24), {Flow::Eret}},
    {op_ei, "ei", F::none, at(t_cop0_co, 56)},
    {op_di, "di", F::none, at(t_cop0_co, 57)},
    {op_mfc1, "mfc1", F::rt_fpr, at(t_cop1, 0)},
    {op_cfc1, "cfc1", F::rt_fpr, at(t_cop1, 2)},
    {op_mtc1, "mtc1", F::rt_fpr, at(t_cop1, 4)},
    {op_ctc1, "ctc1", F::rt_fpr, at(t_cop1, 6)},
    {op_bc1f, "bc1f", F::branch, at(t_cop1_bc, 0), {Flow::Branch, 0, C::fpu_false}},
    {op_bc1t, "bc1t", F::branch, at(t_cop1_bc, 1), {Flow::Branch, 0, C::fpu_true}},
    {op_bc1fl, "bc1fl", F::branch, at(t_cop1_bc, 2), {Flow::Branch, 1, C::fpu_false}},
    {op_bc1tl, "bc1tl", F::branch, at(t_cop1_bc, 3), {Flow::Branch, 1, C::fpu_true}},
    {op_add_s, "add.s", F::fd_fs_ft, at(t_fpu_s, 0)},
    {op_sub_s, "sub.s", F::fd_fs_ft, at(t_fpu_s, 1)},
    {op_mul_s, "mul.s", F::fd_fs_ft, at(t_fpu_s, 2)},
    {op_div_s, "div.s", F::fd_fs_ft, at(t_fpu_s, 3)},
    {op_sqrt_s, "sqrt.s", F::fd_ft, at(t_fpu_s, 4)},
    {op_abs_s, "abs.s", F::fd_fs, at(t_fpu_s, 5)},
    {op_mov_s, "mov.s", F::fd_fs, at(t_fpu_s, 6)},
    {op_neg_s, "neg.s", F::fd_fs, at(t_fpu_s, 7)},
    {op_rsqrt_s, "rsqrt.s", F::fd_fs_ft, at(t_fpu_s, 22)},
    {op_adda_s, "adda.s", F::fs_ft, at(t_fpu_s, 24)},
    {op_suba_s, "suba.s", F::fs_ft, at(t_fpu_s, 25)},
    {op_mula_s, "mula.s", F::fs_ft, at(t_fpu_s, 26)},
    {op_madd_s, "madd.s", F::fd_fs_ft, at(t_fpu_s, 28)},
    {op_msub_s, "msub.s", F::fd_fs_ft, at(t_fpu_s, 29)},
    {op_madda_s, "madda.s", F::fs_ft, at(t_fpu_s, 30)},
    {op_msuba_s, "msuba.s", F::fs_ft, at(t_fpu_s, 31)},
    {op_cvt_w_s, "cvt.w.s", F::fd_fs, at(t_fpu_s, 36)},
    {op_max_s, "max.s", F::fd_fs_ft, at(t_fpu_s, 40)},
    {op_min_s, "min.s", F::fd_fs_ft, at(t_fpu_s, 41)},
    {op_c_f_s, "c.f.s", F::fs_ft, at(t_fpu_s, 48)},
    {op_c_eq_s, "c.eq.s", F::fs_ft, at(t_fpu_s, 50)},
    {op_c_lt_s, "c.lt.s", F::fs_ft, at(t_fpu_s, 52)},
    {op_c_le_s, "c.le.s", F::fs_ft, at(t_fpu_s, 54)},
    {op_cvt_s_w, "cvt.s.w", F::fd_fs, at(t_fpu_w, 32)},
    {op_qmfc2, "qmfc2", F::rt_vr, at(t_cop2, 1)},
    {op_cfc2, "cfc2", F::rt_vr, at(t_cop2, 2)},
    {op_qmtc2, "qmtc2", F::rt_vr, at(t_cop2, 5)},
    {op_ctc2, "ctc2", F::rt_vr, at(t_cop2, 6)},
    {op_bc2f, "bc2f", F::branch, at(t_cop2_bc, 0), {Flow::Branch}},
    {op_bc2t, "bc2t", F::branch, at(t_cop2_bc, 1), {Flow::Branch}},
    {op_bc2fl, "bc2fl", F::branch, at(t_cop2_bc, 2), {Flow::Branch, 1}},
    {op_bc2tl, "bc2tl", F::branch, at(t_cop2_bc, 3), {Flow::Branch, 1}},
    {op_vaddbc, "vaddbc", F::vu0_macro, at(t_vu0_special1, 0, 3)},
    {op_vsubbc, "vsubbc", F::vu0_macro, at(t_vu0_special1, 4, 7)},
    {op_vmaddbc, "vmaddbc", F::vu0_macro, at(t_vu0_special1, 8, 11)},
    {op_vmsubbc, "vmsubbc", F::vu0_macro, at(t_vu0_special1, 12, 15)},
    {op_vmaxbc, "vmaxbc", F::vu0_macro, at(t_vu0_special1, 16, 19)},
    {op_vminibc, "vminibc", F::vu0_macro, at(t_vu0_special1, 20, 23)},
    {op_vmulbc, "vmulbc", F::vu0_macro, at(t_vu0_special1, 24, 27)},
    {op_vmulq, "vmulq", F::vu0_macro, at(t_vu0_special1, 28)},
    {op_vmaxi, "vmaxi", F::vu0_macro, at(t_vu0_special1, 29)},
    {op_vmuli, "vmuli", F::vu0_macro, at(t_vu0_special1, 30)},
    {op_vminii, "vminii", F::vu0_macro, at(t_vu0_special1, 31)},
    {op_vaddq, "vaddq", F::vu0_macro, at(t_vu0_special1, 32)},
    {op_vmaddq, "vmaddq", F::vu0_macro, at(t_vu0_special1, 33)},
    {op_vaddi, "vaddi", F::vu0_macro, at(t_vu0_special1, 34)},
    {op_vmaddi, "vmaddi", F::vu0_macro, at(t_vu0_special1, 35)},
    {op_vsubq, "vsubq", F::vu0_macro, at(t_vu0_special1, 36)},
    {op_vmsubq, "vmsubq", F::vu0_macro, at(t_vu0_special1, 37)},
    {op_vsubi, "vsubi", F::vu0_macro, at(t_vu0_special1, 38)},
    {op_vmsubi, "vmsubi", F::vu0_macro, at(t_vu0_special1, 39)},
    {op_vadd, "vadd", F::vu0_macro, at(t_vu0_special1, 40)},
    {op_vmadd, "vmadd", F::vu0_macro, at(t_vu0_special1, 41)},
    {op_vmul, "vmul", F::vu0_macro, at(t_vu0_special1, 42)},
    {op_vmax, "vmax", F::vu0_macro, at(t_vu0_special1, 43)},
    {op_vsub, "vsub", F::vu0_macro, at(t_vu0_special1, 44)},
    {op_vmsub, "vmsub", F::vu0_macro, at(t_vu0_special1, 45)},
    {op_vopmsub, "vopmsub", F::vu0_macro, at(t_vu0_special1, 46)},
    {op_vmini, "vmini", F::vu0_macro, at(t_vu0_special1, 47)},
    {op_viadd, "viadd", F::vu0_macro, at(t_vu0_special1, 48)},
    {op_visub, "visub", F::vu0_macro, at(t_vu0_special1, 49)},
    {op_viaddi, "viaddi", F::vu0_macro, at(t_vu0_special1, 50)},
    {op_viand, "viand", F::vu0_macro, at(t_vu0_special1, 52)},
    {op_vior, "vior", F::vu0_macro, at(t_vu0_special1, 53)},
    {op_vcallms, "vcallms", F::vu0_macro, at(t_vu0_special1, 56)},
    {op_vcallmsr, "vcallmsr", F::vu0_macro, at(t_vu0_special1, 57)},
    {op_vaddabc, "vaddabc", F::vu0_macro, at(t_vu0_special2, 0, 3)},
    {op_vsubabc, "vsubabc", F::vu0_macro, at(t_vu0_special2, 4, 7)},
    {op_vmaddabc, "vmaddabc", F::vu0_macro, at(t_vu0_special2, 8, 11)},
    {op_vmsubabc, "vmsubabc", F::vu0_macro, at(t_vu0_special2, 12, 15)},
    {op_vitof0, "vitof0", F::vu0_macro, at(t_vu0_special2, 16)},
    {op_vitof4, "vitof4", F::vu0_macro, at(t_vu0_special2, 17)},
    {op_vitof12, "vitof12", F::vu0_macro, at(t_vu0_special2, 18)},
    {op_vitof15, "vitof15", F::vu0_macro, at(t_vu0_special2, 19)},
    {op_vftoi0, "vftoi0", F::vu0_macro, at(t_vu0_special2, 20)},
    {op_vftoi4, "vftoi4", F::vu0_macro, at(t_vu0_special2, 21)},
    {op_vftoi12, "vftoi12", F::vu0_macro, at(t_vu0_special2, 22)},
    {op_vftoi15, "vftoi15", F::vu0_macro, at(t_vu0_special2, 23)},
    {op_vmulabc, "vmulabc", F::vu0_macro, at(t_vu0_special2, 24, 27)},
    {op_vmulaq, "vmulaq", F::vu0_macro, at(t_vu0_special2, 28)},
    {op_vabs, "vabs", F::vu0_macro, at(t_vu0_special2, 29)},
    {op_vmulai, "vmulai", F::vu0_macro, at(t_vu0_special2, 30)},
    {op_vclip, "vclip", F::vu0_macro, at(t_vu0_special2, 31)},
    {op_vaddaq, "vaddaq", F::vu0_macro, at(t_vu0_special2, 32)},
    {op_vmaddaq, "vmaddaq", F::vu0_macro, at(t_vu0_special2, 33)},
    {op_vaddai, "vaddai", F::vu0_macro, at(t_vu0_special2, 34)},
    {op_vmaddai, "vmaddai", F::vu0_macro, at(t_vu0_special2, 35)},
    {op_vsubaq, "vsubaq", F::vu0_macro, at(t_vu0_special2, 36)},
    {op_vmsubaq, "vmsubaq", F::vu0_macro, at(t_vu0_special2, 37)},
    {op_vsubai, "vsubai", F::vu0_macro, at(t_vu0_special2, 38)},
    {op_vmsubai, "vmsubai", F::vu0_macro, at(t_vu0_special2, 39)},
    {op_vadda, "vadda", F::vu0_macro, at(t_vu0_special2, 40)},
    {op_vmadda, "vmadda", F::vu0_macro, at(t_vu0_special2, 41)},
    {op_vmula, "vmula", F::vu0_macro, at(t_vu0_special2, 42)},
    {op_vsuba, "vsuba", F::vu0_macro, at(t_vu0_special2, 44)},
    {op_vmsuba, "vmsuba", F::vu0_macro, at(t_vu0_special2, 45)},
    {op_vopmula, "vopmula", F::vu0_macro, at(t_vu0_special2, 46)},
    {op_vnop, "vnop", F::vu0_macro, at(t_vu0_special2, 47)},
    {op_vmove, "vmove", F::vu0_macro, at(t_vu0_special2, 48)},
    {op_vmr32, "vmr32", F::vu0_macro, at(t_vu0_special2, 49)},
    {op_vlqi, "vlqi", F::vu0_macro, at(t_vu0_special2, 52)},
    {op_vsqi, "vsqi", F::vu0_macro, at(t_vu0_special2, 53)},
    {op_vlqd, "vlqd", F::vu0_macro, at(t_vu0_special2, 54)},
    {op_vsqd, "vsqd", F::vu0_macro, at(t_vu0_special2, 55)},
    {op_vdiv, "vdiv", F::vu0_macro, at(t_vu0_special2, 56)},
    {op_vsqrt, "vsqrt", F::vu0_macro, at(t_vu0_special2, 57)},
    {op_vrsqrt, "vrsqrt", F::vu0_macro, at(t_vu0_special2, 58)},
    {op_vwaitq, "vwaitq", F::vu0_macro, at(t_vu0_special2, 59)},
    {op_vmtir, "vmtir", F::vu0_macro, at(t_vu0_special2, 60)},
    {op_vmfir, "vmfir", F::vu0_macro, at(t_vu0_special2, 61)},
    {op_vilwr, "vilwr", F::vu0_macro, at(t_vu0_special2, 62)},
    {op_viswr, "viswr", F::vu0_macro, at(t_vu0_special2, 63)},
    {op_vrnext, "vrnext", F::vu0_macro, at(t_vu0_special2, 64)},
    {op_vrget, "vrget", F::vu0_macro, at(t_vu0_special2, 65)},
    {op_vrinit, "vrinit", F::vu0_macro, at(t_vu0_special2, 66)},
    {op_vrxor, "vrxor", F::vu0_macro, at(t_vu0_special2, 67)},
};

// The entries that lead to a further table.
struct Link {
    // The table that holds the entries, followed by the run of entries, both ends included, that
    // lead on to another table.
    TableId table;
    std::uint8_t first;
    std::uint8_t last;
    // Must be a higher id than table.
    TableId to;
};

// With the rows this forms the whole tree. The longest way down has four tables: primary, cop2,
// the first VU0 table and the second. The first VU0 table is reached from rs values 16 to 31, so
// only the top bit of rs matters there; the second from entries 60 to 63, whose low two bits
// become part of the next index.
constexpr Link links[] = {
    {t_primary, 0, 0, t_special},
    {t_primary, 1, 1, t_regimm},
    {t_primary, 16, 16, t_cop0},
    {t_primary, 17, 17, t_cop1},
    {t_primary, 18, 18, t_cop2},
    {t_primary, 28, 28, t_mmi},
    {t_cop0, 8, 8, t_cop0_bc},
    {t_cop0, 16, 16, t_cop0_co},
    {t_cop1, 8, 8, t_cop1_bc},
    {t_cop1, 16, 16, t_fpu_s},
    {t_cop1, 20, 20, t_fpu_w},
    {t_cop2, 8, 8, t_cop2_bc},
    {t_cop2, 16, 31, t_vu0_special1},
    {t_vu0_special1, 60, 63, t_vu0_special2},
    {t_mmi, 8, 8, t_mmi0},
    {t_mmi, 40, 40, t_mmi1},
    {t_mmi, 9, 9, t_mmi2},
    {t_mmi, 41, 41, t_mmi3},
};
// clang-format on

constexpr std::uint16_t sub_table = 0x8000;

// The number of index values that the table's field can form; the entries beyond it must stay
// unused.
constexpr unsigned table_size(TableId table) {
    const Field& f = table_fields[table];
    // The masks are all ones once joined, so the largest index is their union: 63 gives 64
    // entries, and 124 | 3 gives 128.
    return (f.mask | f.low_mask) + 1u;
}

// One node of the tree: how to form the index from a word, and what each index leads to.
struct DecodeTable {
    Field field;
    // Sized for the largest table; smaller ones leave the tail at 0. The top bit separates links
    // from ids, so ids have to stay below 0x8000.
    std::array<std::uint16_t, 128> entries; // an opcode id, or sub_table with the next table's id
};

// Every entry is claimed once: by a row, by a link to a later table, or by nobody (0, not an
// instruction). Rows stand in id order, only branches are likely or carry a condition, and only
// instructions that compare rs with rt or with an immediate trap.
constexpr std::array<DecodeTable, t_count> make_decode_tables() {
    // Every id needs exactly one row; adding an id without a row, or a row without an id, fails
    // here first.
    static_assert(std::size(op_rows) == op_count);
    // Zeroing matters: 0 is both the mark of a free entry in claim and the id op_invalid, so
    // unclaimed encodings decode as invalid without further work.
    std::array<DecodeTable, t_count> tables{};
    for (std::size_t t = 0; t < t_count; ++t) {
        tables[t].field = table_fields[t];
        // Reaching a throw while a constant is being computed is a compile error, so each of these
        // strings is a build message and none is thrown at run time.
        if (table_size(static_cast<TableId>(t)) > tables[t].entries.size())
            throw "a table larger than its entries";
    }
    // Gives a run of entries to one owner. All writes to the entries go through here, so two
    // owners of one encoding are found whichever list they come from.
    auto claim = [&](TableId table, unsigned first, unsigned last, std::uint16_t entry) {
        for (unsigned v = first; v <= last; ++v) {
            // The bound is the size of this table's field, not the 128 of the array: an entry past
            // it could never be reached by a word.
            if (v >= table_size(table) || tables[table].entries[v] != 0)
                throw "an entry outside its table or claimed twice";
            tables[table].entries[v] = entry;
        }
    };
    // Links go in before rows, so a row placed on an entry that leads to another table is reported
    // as claimed twice.
    for (const Link& link : links) {
        // Since ids only rise along links, decode_op cannot go round in a circle and ends after a
        // few steps.
        if (link.to <= link.table || link.to >= t_count)
            throw "a link that does not lead to a later table";
        // The target id sits in the low bits under the marker bit; decode_op takes the marker off
        // again.
        claim(link.table, link.first, link.last, sub_table | link.to);
    }
    for (std::size_t i = 0; i < op_count; ++i) {
        const OpRow& row = op_rows[i];
        // The arrays built from the rows are indexed by id, so a row out of place would give an
        // instruction another one's name and format. It also pins op_invalid, the first row, to 0.
        if (row.id != i)
            throw "op_rows out of id order";
        // op_invalid is the one row that may go without a place: it stands for the entries that
        // nobody claims.
        if (row.at.placed)
            claim(row.at.table, row.at.first, row.at.last, row.id);
        else if (row.id != op_invalid)
            throw "an instruction without a place in the encoding";
        // Works one way only: a condition demands a branch, but a branch may lack a condition, as
        // bc0f and bltzal do.
        if ((row.control.likely || row.control.condition != C::none) && row.control.flow != Flow::Branch &&
            row.control.flow != Flow::BranchLink)
            throw "a likely bit or condition on an instruction that does not branch";
        // The format tells where the second operand of a trap comes from: rt for rs_rt, the
        // immediate for rs_simm. Any other format would leave a reader of trap_test without one.
        if (row.control.trap != T::none &&
            (row.control.flow != Flow::None || (row.format != F::rs_rt && row.format != F::rs_simm)))
            throw "a trap test on an instruction that does not compare rs";
    }
    return tables;
}
// constexpr here is what forces the checks above to run during the build.
constexpr std::array<DecodeTable, t_count> decode_tables = make_decode_tables();

// Forms the table index for a word. With vu0_special2 and low bits 0x1FF, 0x1FF >> 4 is 0x1F,
// masked with 124 gives 28, and the low two bits add 3: entry 31, vclip. For the other fields the
// second half is zero.
inline unsigned field_value(Field field, std::uint32_t word) {
    return ((word >> field.shift) & field.mask) | (word & field.low_mask);
}

// Copies the two parts of each row that are needed for printing, indexed by id; this relies on the
// row order checked in make_decode_tables.
constexpr std::array<OpInfo, op_count> make_op_table() {
    std::array<OpInfo, op_count> table{};
    for (std::size_t i = 0; i < op_count; ++i)
        table[i] = {op_rows[i].mnemonic, op_rows[i].format};
    return table;
}
// A compile-time copy, because the register tables below are computed from the formats while
// compiling.
constexpr std::array<OpInfo, op_count> op_table_data = make_op_table();

// Splits the control part off the rows, so that lookups by id do not go through the much larger
// row list.
constexpr std::array<Control, op_count> make_controls() {
    std::array<Control, op_count> controls{};
    for (const OpRow& row : op_rows)
        controls[row.id] = row.control;
    return controls;
}
constexpr std::array<Control, op_count> controls = make_controls();

// Which general-purpose register an instruction writes, decided once per id in this order: the ids
// that write none though their operand format names one, the links that write r31, then the format.
enum class Writes : std::uint8_t { none, rd, rt, ra };

// Exceptions to writes_by_format. Stores share rt_offset_base with loads, and mtc0 shares rt_cop0
// with mfc0, so the format alone would claim that they change rt. A new instruction that only
// reads the register its format names first has to be added here.
constexpr std::uint16_t writes_none[] = {
    op_sb,   op_sh,   op_swl,  op_sw,    op_sdl,   op_sdr,    op_swr,    op_sd, op_sq, // stores
    op_mtc0, op_mtc1, op_ctc1, op_qmtc2, op_ctc2,                                      // moves out
    op_div,  op_divu, op_div1, op_divu1, op_pdivw, op_pdivbw, op_pdivuw,               // HI and LO only
};
// These write r31 without naming it in their operands. jalr is absent because it names its link
// register in rd and is handled by its format.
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
// vu0_macro is the last format covered, at index 29. The assertion notices a format added before
// it without an entry here, but not entries in the wrong order.
static_assert(std::size(writes_by_format) == static_cast<std::size_t>(F::vu0_macro) + 1);

// Settles the written register of each id in three passes, from the general rule to the
// exceptions.
constexpr std::array<Writes, op_count> make_writes() {
    std::array<Writes, op_count> writes{};
    // The format gives the first answer for every id; the two passes below overwrite it, so they
    // have to come later.
    for (std::size_t id = 0; id < op_count; ++id)
        writes[id] = writes_by_format[static_cast<std::size_t>(op_table_data[id].format)];
    // Needed because the formats of these ids show no destination at all.
    for (std::uint16_t id : writes_ra)
        writes[id] = Writes::ra;
    // Comes last, so an id listed here ends up writing no general-purpose register whatever its
    // format says.
    for (std::uint16_t id : writes_none)
        writes[id] = Writes::none;
    return writes;
}
constexpr std::array<Writes, op_count> written_register = make_writes();

// The register fields an instruction reads, by the same rule: the format's sources, and rt or rd for
// the ids whose format does not show that they read it.
enum Reads : std::uint8_t { reads_none = 0, reads_rs = 1, reads_rt = 2, reads_rd = 4 };

// Here the format counts rt as a destination or leaves it out, although its value is used. For the
// merging loads rt is source and destination at once: they appear here but not in writes_none.
// Leaving one out would let a register look unused while its old value still matters.
constexpr std::uint16_t reads_rt_too[] = {
    op_sb,   op_sh,   op_swl,  op_sw,    op_sdl,  op_sdr, op_swr, op_sd, op_sq, // stores
    op_lwl,  op_lwr,  op_ldl,  op_ldr,                                          // merging loads
    op_mtc0, op_mtc1, op_ctc1, op_qmtc2, op_ctc2,                               // moves out
};
// An instruction whose result can depend on the previous rd must be listed, or that earlier write
// would look dead.
constexpr std::uint16_t reads_rd_too[] = {op_movz, op_movn}; // the old value stays when no move

// A short name for the table below, for formats with both registers as sources.
constexpr std::uint8_t rs_rt = reads_rs | reads_rt;
constexpr std::uint8_t reads_by_format[] = {
    reads_none, reads_none, rs_rt,      reads_rt,   rs_rt,      reads_rt,   reads_rs,   // 0-6
    reads_rs,   reads_none, rs_rt,      reads_rs,   reads_rs,   reads_none, rs_rt,      // 7-13
    reads_rs,   reads_none, reads_none, reads_rs,   reads_rs,   reads_rs,   reads_rs,   // 14-20
    reads_rs,   reads_none, reads_none, reads_none, reads_none, reads_none, reads_none, // 21-27
    reads_none, reads_none,                                                             // 28-29
};
// The same guard as for writes_by_format; a new format needs an entry in both tables.
static_assert(std::size(reads_by_format) == static_cast<std::size_t>(F::vu0_macro) + 1);

// Starts from the format's sources and only adds to them, so the order of the two lists does not
// matter.
constexpr std::array<std::uint8_t, op_count> make_reads() {
    std::array<std::uint8_t, op_count> reads{};
    for (std::size_t id = 0; id < op_count; ++id)
        reads[id] = reads_by_format[static_cast<std::size_t>(op_table_data[id].format)];
    // Joined with or, so the base register in rs that a store also reads is kept.
    for (std::uint16_t id : reads_rt_too)
        reads[id] |= reads_rt;
    for (std::uint16_t id : reads_rd_too)
        reads[id] |= reads_rd;
    return reads;
}
constexpr std::array<std::uint8_t, op_count> read_fields = make_reads();

} // namespace

// The table for users outside this namespace block; it takes its value from the compile-time copy,
// so it is ready before any code runs.
const std::array<OpInfo, op_count> op_table = op_table_data;

// Walks from table to table until an entry is an id. The word 0x700004A9 has major opcode 28,
// which leads to t_mmi; its funct is 41, which leads to t_mmi3; its sa is 18, which is por. Bits
// that no table on the way looks at are ignored, so a word with stray bits there still decodes.
// The zero word is sll, not invalid.
std::uint16_t decode_op(std::uint32_t word) {
    const DecodeTable* table = &decode_tables[t_primary];
    for (;;) {
        // The index needs no bounds check: a field cannot form a value beyond table_size, and that
        // was compared with the array's size at build time.
        const std::uint16_t entry = table->entries[field_value(table->field, word)];
        // Without the marker the entry is final, be it an instruction or 0 for an unclaimed
        // encoding.
        if (!(entry & sub_table))
            return entry;
        // The link check guarantees a table id below t_count and higher than the current one.
        table = &decode_tables[entry & ~sub_table];
    }
}

// Works for every word: one that is no instruction comes back as op_invalid with Flow::None and
// keeps its word. flow and likely are copied in so that common questions need no lookup.
Insn decode(std::uint32_t word) {
    Insn insn;
    insn.word = word;
    insn.op = decode_op(word);
    // No range check, unlike in the members below: decode_op returns either the id of a row or 0.
    insn.flow = controls[insn.op].flow;
    insn.likely = controls[insn.op].likely;
    return insn;
}

// An id past the end gives the name of op_invalid instead of reading outside the table.
std::string_view op_name(std::uint16_t id) {
    return op_table[id < op_count ? id : std::uint16_t{op_invalid}].mnemonic;
}

// Gives a meaningful address only for direct jumps and pc-relative branches. It does not look at
// the kind beyond that, so register jumps and ordinary instructions must be sorted out by the
// caller.
std::uint32_t branch_target(std::uint32_t pc, const Insn& insn) {
    // The upper four bits come from the delay slot's address, not from the jump's own. A jump at
    // 0x0FFFFFFC therefore lands in the region that starts at 0x10000000.
    if (insn.flow == Flow::Jump || insn.flow == Flow::JumpLink)
        return ((pc + 4) & 0xF0000000) | (insn.jump_index() << 2);
    // The offset counts words from the delay slot. It is widened with its sign and shifted as
    // unsigned, so backward branches wrap correctly: at 0x100000 an offset of -1 gives 0x100004 +
    // 0xFFFFFFFC = 0x100000, the branch itself.
    return pc + 4 + (static_cast<std::uint32_t>(static_cast<std::int32_t>(insn.simm())) << 2);
}

// The written register as a mask with bit n for register n, or 0 when there is none. A destination
// of r0 still sets bit 0; written_gpr is the one that filters it out.
std::uint32_t Insn::destination_bit() const {
    // An op past the table counts as op_invalid, which writes nothing. The other members that
    // index by op do the same.
    switch (written_register[op < op_count ? op : std::uint16_t{op_invalid}]) {
    case Writes::none:
        break;
    // The link register is implied by the instruction, so no field of the word is consulted.
    case Writes::ra:
        return 1u << 31;
    case Writes::rd:
        // Which field holds the destination depends on the id; the number itself comes from the
        // word.
        return 1u << rd();
    case Writes::rt:
        return 1u << rt();
    }
    return 0;
}

// Returns the number of the register that changes, or -1. Writes to r0 have no effect on this
// processor, so they count as no write.
int Insn::written_gpr() const {
    const std::uint32_t bit = destination_bit();
    // Masks 0 (no destination) and 1 (r0) both give -1; otherwise exactly one bit is set and its
    // position is the number, so 0x4 gives 2.
    return bit <= 1 ? -1 : std::countr_zero(bit);
}

// All general-purpose registers read, as a mask in the same layout as destination_bit, so the two
// can be combined with bit operations. Reads of other state, such as HI, LO, floating-point or VU0
// registers, are not in it.
std::uint32_t Insn::source_bits() const {
    const std::uint8_t fields = read_fields[op < op_count ? op : std::uint16_t{op_invalid}];
    // With rs and rt read, rs 29 and rt 2 give 0x20000004. When both name the same register their
    // bits merge into one. r0 appears as bit 0 if a read field names it.
    return ((fields & reads_rs) ? 1u << rs() : 0) | ((fields & reads_rt) ? 1u << rt() : 0) |
           ((fields & reads_rd) ? 1u << rd() : 0);
}

// True when control certainly leaves for the target and does not come back by a link. Calls are
// therefore false, although they always jump.
bool Insn::is_unconditional() const {
    switch (flow) {
    case Flow::Jump:
    case Flow::JumpReg:
        return true;
    case Flow::Branch:
        // Recognises branches whose test cannot fail: beq of a register with itself, and bgez or
        // blez of r0, which is always zero. The likely forms have ids of their own and give false
        // even with such operands.
        return (op == op_beq && rs() == rt()) || ((op == op_bgez || op == op_blez) && rs() == 0);
    // Takes in the linking branches, system calls, breaks and eret along with the instructions
    // that do not branch.
    default:
        return false;
    }
}

// What a branch tests, without whether it is a likely one: beq and beql both give eq, and likely
// tells them apart.
BranchCondition Insn::branch_condition() const {
    return controls[op < op_count ? op : std::uint16_t{op_invalid}].condition;
}

// Register and immediate traps share a test: teq and teqi both give eq, and the operand format
// says what rs is compared with.
TrapTest Insn::trap_test() const {
    return controls[op < op_count ? op : std::uint16_t{op_invalid}].trap;
}

// False does not mean that this is no branch: bc0f, bc2f, bltzal and their relatives carry no
// condition in their rows. Look at flow to tell whether control can be diverted.
bool Insn::has_branch_condition() const {
    return branch_condition() != BranchCondition::none;
}

} // namespace qor
