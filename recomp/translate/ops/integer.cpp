// Integer instructions: the no-operation and COP0 system instructions so far.
#include "recomp/translate/function_translator.h"

namespace qor {

void FunctionTranslator::translate_nothing(const Insn&, std::uint32_t, bool) {}

// The runtime performs the whole operation, including the register write of mfc0.
void FunctionTranslator::translate_cop0(const Insn& insn, std::uint32_t, bool) {
    call_cop0_op(const_i32(insn.word));
}

} // namespace qor
