#include "recomp/translate/ops/op_handlers.h"

namespace qor {

namespace {

using Ops = FunctionTranslator;

// Each instruction class adds its rows here as its translation is built; is_translatable refuses
// every id without a row, so code that uses it stops cleanly instead of failing the build.
constexpr std::pair<std::uint16_t, OpHandler> handler_rows[] = {
    // integer
    {op_add, &Ops::translate_arith},      {op_addu, &Ops::translate_arith},
    {op_sub, &Ops::translate_arith},      {op_subu, &Ops::translate_arith},
    {op_addi, &Ops::translate_arith},     {op_addiu, &Ops::translate_arith},
    {op_dadd, &Ops::translate_arith},     {op_daddu, &Ops::translate_arith},
    {op_dsub, &Ops::translate_arith},     {op_dsubu, &Ops::translate_arith},
    {op_daddi, &Ops::translate_arith},    {op_daddiu, &Ops::translate_arith},
    {op_and, &Ops::translate_arith},      {op_or, &Ops::translate_arith},
    {op_xor, &Ops::translate_arith},      {op_nor, &Ops::translate_arith},
    {op_andi, &Ops::translate_arith},     {op_ori, &Ops::translate_arith},
    {op_xori, &Ops::translate_arith},     {op_slt, &Ops::translate_set_less},
    {op_sltu, &Ops::translate_set_less},  {op_slti, &Ops::translate_set_less},
    {op_sltiu, &Ops::translate_set_less}, {op_lui, &Ops::translate_lui},
    {op_movz, &Ops::translate_move_if},   {op_movn, &Ops::translate_move_if},
    {op_sll, &Ops::translate_shift},      {op_srl, &Ops::translate_shift},
    {op_sra, &Ops::translate_shift},      {op_sllv, &Ops::translate_shift},
    {op_srlv, &Ops::translate_shift},     {op_srav, &Ops::translate_shift},
    {op_dsll, &Ops::translate_shift},     {op_dsrl, &Ops::translate_shift},
    {op_dsra, &Ops::translate_shift},     {op_dsll32, &Ops::translate_shift},
    {op_dsrl32, &Ops::translate_shift},   {op_dsra32, &Ops::translate_shift},
    {op_dsllv, &Ops::translate_shift},    {op_dsrlv, &Ops::translate_shift},
    {op_dsrav, &Ops::translate_shift},    {op_lb, &Ops::translate_load},
    {op_lh, &Ops::translate_load},        {op_lw, &Ops::translate_load},
    {op_lbu, &Ops::translate_load},       {op_lhu, &Ops::translate_load},
    {op_lwu, &Ops::translate_load},       {op_ld, &Ops::translate_load},
    {op_lq, &Ops::translate_lq},          {op_sb, &Ops::translate_store},
    {op_sh, &Ops::translate_store},       {op_sw, &Ops::translate_store},
    {op_sd, &Ops::translate_store},       {op_sq, &Ops::translate_sq},
    {op_lwl, &Ops::translate_unaligned},  {op_lwr, &Ops::translate_unaligned},
    {op_ldl, &Ops::translate_unaligned},  {op_ldr, &Ops::translate_unaligned},
    {op_swl, &Ops::translate_unaligned},  {op_swr, &Ops::translate_unaligned},
    {op_sdl, &Ops::translate_unaligned},  {op_sdr, &Ops::translate_unaligned},
    {op_sync, &Ops::translate_nothing},   {op_cache, &Ops::translate_nothing},
    {op_pref, &Ops::translate_nothing},   {op_mfc0, &Ops::translate_cop0},
    {op_mtc0, &Ops::translate_cop0},      {op_ei, &Ops::translate_cop0},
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

constexpr std::array<OpHandler, op_count> handler_table = rows_by_op(handler_rows);

} // namespace

OpHandler op_handler(std::uint16_t op) {
    return op < op_count ? handler_table[op] : nullptr;
}

} // namespace qor
