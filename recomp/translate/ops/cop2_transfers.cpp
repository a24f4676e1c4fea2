// The EE's transfers to and from VU0: whole VF registers to and from GPRs and memory, and the
// control registers (the VI registers, the MAC and clip flags, R, I and Q). Only EE code has them.
#include "common/error.h"
#include "recomp/translate/ops/ops.h"

#include <utility>

namespace qor {

namespace {

void translate_qmfc2(GuestEmitter& e, const Insn& insn) {
    // The slot's contents as they are, for VF0 too.
    std::uint32_t slot = e.vf_offset(insn.rd());
    e.write_gpr(insn.rt(), e.load_context(e.i64(), slot));
    e.write_gpr_hi(insn.rt(), e.load_context(e.i64(), slot + 8));
}

void translate_qmtc2(GuestEmitter& e, const Insn& insn) {
    if (insn.rd() == 0)
        return;
    std::uint32_t slot = e.vf_offset(insn.rd());
    e.store_context(e.read_gpr(insn.rt()), slot);
    e.store_context(e.read_gpr_hi(insn.rt()), slot + 8);
}

void translate_lqc2(GuestEmitter& e, const Insn& insn) {
    if (insn.rt() != 0)
        e.load128(e.address(insn), e.vf_offset(insn.rt()));
}

void translate_sqc2(GuestEmitter& e, const Insn& insn) {
    std::uint32_t slot = e.vf_offset(insn.rt());
    e.store128(e.address(insn), e.load_context(e.i64(), slot), e.load_context(e.i64(), slot + 8));
}

void translate_cfc2(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    if (insn.rt() == 0)
        return;
    unsigned reg = insn.rd();
    llvm::Value* value;
    if (reg <= 15) {
        value = b.CreateAnd(e.load_vi(reg), 0xFFFF);
    } else if (reg == 17 || reg == 18) {
        auto [ring, word] = reg == 17 ? std::pair{FlagRing::mac, e.config().mac_flag}
                                      : std::pair{FlagRing::clip, e.config().clip_flag};
        resolve_flag(e, ring, word);
        value = e.load_context(e.i32(), word);
    } else if (reg >= 20 && reg <= 22) {
        const std::uint32_t words[] = {e.config().r, e.config().i, e.config().q};
        value = e.load_context(e.i32(), words[reg - 20]);
    } else if (reg >= 27) {
        value = e.const_i32(0);
    } else {
        fail("cfc2 of control register {} has no translation", reg);
    }
    e.write_gpr_sext(insn.rt(), value);
}

void translate_ctc2(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    unsigned reg = insn.rd();
    llvm::Value* v = e.read_gpr32(insn.rt());
    if (reg >= 1 && reg <= 15) {
        e.store_vi(reg, b.CreateAnd(v, 0xFFFF));
    } else if (reg == 18) {
        set_clip_word(e, b.CreateAnd(v, 0xFFFFFF));
    } else if (reg == 20) {
        e.store_context(b.CreateAnd(v, 0x7FFFFF), e.config().r);
    } else if (reg == 21) {
        e.store_context(v, e.config().i);
    } else if (reg == 22) {
        // The written value replaces a pending DIV result.
        e.store_context(e.const_i32(0), e.config().q_pipeline);
        e.store_context(v, e.config().q_pipeline + 4);
        e.store_context(v, e.config().q);
    }
}

constexpr OpRow rows[] = {
    {op_qmfc2, translate_qmfc2},
    {op_qmtc2, translate_qmtc2},
    {op_lqc2, translate_lqc2},
    {op_sqc2, translate_sqc2},
    {op_cfc2, translate_cfc2, Rule::control_register},
    {op_ctc2, translate_ctc2, Rule::control_register},
};

} // namespace

std::span<const OpRow> cop2_transfer_rows() {
    return rows;
}

// Control registers 0-15 (the integer registers), 17, 18, 20, 21 and 22 always; 27, 28, 29 and 31
// only with system_ops; the others (status flag, clip flag, ...) never.
bool control_register_translates(unsigned reg, bool system_ops) {
    if (reg <= 15)
        return true;
    switch (reg) {
    case 17:
    case 18:
    case 20:
    case 21:
    case 22:
        return true;
    case 27:
    case 28:
    case 29:
    case 31:
        return system_ops;
    default:
        return false;
    }
}

} // namespace qor
