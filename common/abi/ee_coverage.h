// Which straight-line EE instructions translated code covers. The translator stops at every other one
// and hands it to the runtime; the runtime, finding no code at an instruction that is covered, knows
// that the address is simply no entry of the code around it.
#pragma once

#include "common/r5900.h"

#include <array>
#include <cstdint>

namespace qor {

namespace ee_coverage {

enum class Coverage : std::uint8_t {
    always,
    never,           // control flow, TLB operations, and what the runtime never needs translated
    system,          // only with system_ops
    control_register // cfc2 and ctc2, by the COP2 control register they name
};

inline constexpr std::uint16_t never_covered_ops[] = {
    op_invalid,
    op_jr,
    op_jalr,
    op_syscall,
    op_break,
    op_j,
    op_jal,
    op_beq,
    op_bne,
    op_blez,
    op_bgtz,
    op_beql,
    op_bnel,
    op_blezl,
    op_bgtzl,
    op_bltz,
    op_bgez,
    op_bltzl,
    op_bgezl,
    op_bltzal,
    op_bgezal,
    op_bltzall,
    op_bgezall,
    op_bc0f,
    op_bc0t,
    op_bc0fl,
    op_bc0tl,
    op_eret,
    op_bc1f,
    op_bc1t,
    op_bc1fl,
    op_bc1tl,
    op_bc2f,
    op_bc2t,
    op_bc2fl,
    op_bc2tl,
    // TLB
    op_tlbr,
    op_tlbwi,
    op_tlbwr,
    op_tlbp,
    // multimedia
    op_plzcw,
    op_pmfhl,
    op_pmthl,
    op_psllh,
    op_psrlh,
    op_psrah,
    op_psllw,
    op_psrlw,
    op_psraw,
    op_pcgtw,
    op_paddh,
    op_psubh,
    op_pcgth,
    op_pmaxh,
    op_paddb,
    op_pcgtb,
    op_paddsw,
    op_psubsw,
    op_ppacw,
    op_paddsh,
    op_psubsh,
    op_pextlh,
    op_ppach,
    op_paddsb,
    op_psubsb,
    op_pextlb,
    op_ppacb,
    op_pext5,
    op_ppac5,
    op_pabsw,
    op_pceqw,
    op_padsbh,
    op_pabsh,
    op_pceqh,
    op_pminh,
    op_pceqb,
    op_padduw,
    op_psubuw,
    op_padduh,
    op_psubuh,
    op_pextuh,
    op_paddub,
    op_psubub,
    op_pextub,
    op_pmaddw,
    op_psllvw,
    op_psrlvw,
    op_pmsubw,
    op_pinth,
    op_pmultw,
    op_pdivw,
    op_pmaddh,
    op_phmadh,
    op_pmsubh,
    op_phmsbh,
    op_pexeh,
    op_prevh,
    op_pdivbw,
    op_pmadduw,
    op_psravw,
    op_pmthi,
    op_pmtlo,
    op_pinteh,
    op_pmultuw,
    op_pdivuw,
    op_pexch,
    // VU0
    op_vcallms,
    op_vcallmsr,
    op_vlqi,
    op_vsqi,
    op_vlqd,
    op_vsqd,
    op_vilwr,
    op_viswr,
    op_vrnext,
    op_vrget,
    op_vrinit,
    op_vrxor,
};

inline constexpr std::uint16_t system_covered_ops[] = {op_mfsa, op_mtsa, op_mtsab, op_mtsah, op_qfsrv,
                                                       op_mfc0, op_mtc0, op_ei,    op_di};

constexpr std::array<Coverage, op_count> make_coverage() {
    std::array<Coverage, op_count> rules{};
    for (std::uint16_t op : never_covered_ops)
        rules[op] = Coverage::never;
    for (std::uint16_t op : system_covered_ops)
        rules[op] = Coverage::system;
    rules[op_cfc2] = Coverage::control_register;
    rules[op_ctc2] = Coverage::control_register;
    return rules;
}

inline constexpr std::array<Coverage, op_count> coverage_by_op = make_coverage();

// COP2 control registers by number: 0-15 (the integer registers), 17, 18, 20, 21, 22 always;
// 27, 28, 29, 31 only with system_ops; the others (status flag, clip flag, ...) never.
constexpr Coverage control_register_coverage(unsigned reg) {
    if (reg <= 15)
        return Coverage::always;
    switch (reg) {
    case 17:
    case 18:
    case 20:
    case 21:
    case 22:
        return Coverage::always;
    case 27:
    case 28:
    case 29:
    case 31:
        return Coverage::system;
    default:
        return Coverage::never;
    }
}

} // namespace ee_coverage

// Whether EE code covers the straight-line instruction; system_ops adds the COP0 and shift-amount
// instructions (always on in a package).
constexpr bool ee_covers(const Insn& insn, bool system_ops) {
    using ee_coverage::Coverage;
    if (insn.op >= op_count)
        return false;
    Coverage rule = ee_coverage::coverage_by_op[insn.op];
    if (rule == Coverage::control_register)
        rule = ee_coverage::control_register_coverage(insn.rd());
    return rule == Coverage::always || (rule == Coverage::system && system_ops);
}

} // namespace qor
