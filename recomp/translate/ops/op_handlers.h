// The one table from opcode id to the operation of the FunctionTranslator that translates it.
#pragma once

#include "recomp/translate/function_translator.h"

#include <cstdint>

namespace qor {

using OpHandler = void (FunctionTranslator::*)(const Insn& insn, std::uint32_t address, bool in_delay_slot);

// The operation for the id, or null while the instruction has no translation.
OpHandler op_handler(std::uint16_t op);

// Whether translate_vu0 translates the COP2 macro operation with this id (ops/vu.cpp); the
// per-instruction translator hands it every id without a row of its own.
bool has_vu0_translation(std::uint16_t op);

} // namespace qor
