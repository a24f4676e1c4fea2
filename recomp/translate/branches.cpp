// Control flow with its delay slots. So far the return (jr ra) is translated; every other
// control-flow word hands over to the runtime at once.
#include "recomp/translate/function_translator.h"

namespace qor {

namespace {

bool is_return(const Insn& insn) {
    return insn.op == op_jr && insn.rs() == 31;
}

} // namespace

bool FunctionTranslator::handles_branch(const Insn& insn) const {
    return is_return(insn);
}

bool FunctionTranslator::is_polling_loop(std::uint32_t) const {
    // Only backward branches form loops, and none is translated yet: no loop runs inside a function.
    return false;
}

void FunctionTranslator::translate_branch(std::uint32_t address, const Insn& insn) {
    if (!handles_branch(insn))
        return stop(address, op_name(insn.op));
    std::uint32_t delay_slot = address + 4;
    if (!is_reached(delay_slot))
        return stop(address, "delay slot outside the function");
    const Insn& delay = insn_at(delay_slot);
    if (delay.flow != Flow::None)
        return stop(address, "branch in a delay slot");
    if (!is_translatable(delay, config_.system_ops))
        return stop(address, op_name(delay.op));

    // The target is read before the delay slot can change the register.
    llvm::Value* target = read_gpr32(insn.rs());
    translate_insn(delay, delay_slot, true);
    return_to(target);
}

} // namespace qor
