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
    // COP2 transfers; the macro operations go to translate_vu0.
    {op_qmfc2, &Ops::translate_qmfc2},
    {op_qmtc2, &Ops::translate_qmtc2},
    {op_lqc2, &Ops::translate_lqc2},
    {op_sqc2, &Ops::translate_sqc2},
    {op_cfc2, &Ops::translate_cfc2},
    {op_ctc2, &Ops::translate_ctc2},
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
