// Which straight-line instructions have a translation, and which read a patched immediate.
#include "common/abi/ee_coverage.h"
#include "common/abi/game.h"
#include "recomp/translate/function_translator.h"
#include "recomp/translate/ops/op_handlers.h"

namespace qor {

bool is_translatable(const Insn& insn, bool system_ops) {
    return ee_covers(insn, system_ops) && (op_handler(insn.op) != nullptr || has_vu0_translation(insn.op));
}

bool reads_patched_immediate(std::uint32_t address) {
    return is_patched_immediate(address);
}

} // namespace qor
