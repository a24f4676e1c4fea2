#include "recomp/translate/ops/op_handlers.h"

#include <array>
#include <utility>

namespace qor {

namespace {

using Ops = FunctionTranslator;

// Each instruction class adds its rows here as its translation is built; is_translatable refuses
// every id without a row, so code that uses it stops cleanly instead of failing the build.
constexpr std::pair<std::uint16_t, OpHandler> handler_rows[] = {
    {op_sync, &Ops::translate_nothing},
    {op_cache, &Ops::translate_nothing},
    {op_pref, &Ops::translate_nothing},
    {op_mfc0, &Ops::translate_cop0},
    {op_mtc0, &Ops::translate_cop0},
    {op_ei, &Ops::translate_cop0},
    {op_di, &Ops::translate_cop0},
    // multiply and divide
    {op_mult, &Ops::translate_muldiv},
    {op_multu, &Ops::translate_muldiv},
    {op_madd, &Ops::translate_muldiv},
    {op_maddu, &Ops::translate_muldiv},
    {op_mult1, &Ops::translate_muldiv},
    {op_multu1, &Ops::translate_muldiv},
    {op_madd1, &Ops::translate_muldiv},
    {op_maddu1, &Ops::translate_muldiv},
    {op_div, &Ops::translate_muldiv},
    {op_divu, &Ops::translate_muldiv},
    {op_div1, &Ops::translate_muldiv},
    {op_divu1, &Ops::translate_muldiv},
    {op_mfhi, &Ops::translate_hilo_move},
    {op_mflo, &Ops::translate_hilo_move},
    {op_mthi, &Ops::translate_hilo_move},
    {op_mtlo, &Ops::translate_hilo_move},
    {op_mfhi1, &Ops::translate_hilo_move},
    {op_mflo1, &Ops::translate_hilo_move},
    {op_mthi1, &Ops::translate_hilo_move},
    {op_mtlo1, &Ops::translate_hilo_move},
};

constexpr std::array<OpHandler, op_count> make_handler_table() {
    std::array<OpHandler, op_count> table{};
    for (const auto& [op, handler] : handler_rows)
        table[op] = handler;
    return table;
}

constexpr std::array<OpHandler, op_count> handler_table = make_handler_table();

} // namespace

OpHandler op_handler(std::uint16_t op) {
    return op < op_count ? handler_table[op] : nullptr;
}

} // namespace qor
