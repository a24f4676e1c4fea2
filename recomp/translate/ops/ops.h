// The one table from opcode id to the operation of the FunctionTranslator that translates it.
#pragma once

#include "recomp/translate/ee/function_translator.h"

#include <array>
#include <cstdint>
#include <utility>

namespace qor {

using OpHandler = void (FunctionTranslator::*)(const Insn& insn, std::uint32_t address, bool in_delay_slot);

// The operation for the id, or null while the instruction has no translation.
OpHandler op_handler(std::uint16_t op);

// Whether translate_vu0 translates the COP2 macro operation with this id (ops/vu.cpp); the
// per-instruction translator hands it every id without a row of its own.
bool has_vu0_translation(std::uint16_t op);

// A table indexed by opcode id from (id, row) pairs; ids without a pair get a default row. The
// instruction classes keep their per-instruction details in such tables.
template <typename Row, std::size_t N>
constexpr std::array<Row, op_count> rows_by_op(const std::pair<std::uint16_t, Row> (&rows)[N]) {
    std::array<Row, op_count> table{};
    for (const auto& [op, row] : rows)
        table[op] = row;
    return table;
}

} // namespace qor
