#include "recomp/translate/ops/ops.h"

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
    // fpu
    {op_mfc1, &Ops::translate_fpu_transfer},      {op_mtc1, &Ops::translate_fpu_transfer},
    {op_cfc1, &Ops::translate_fpu_transfer},      {op_ctc1, &Ops::translate_fpu_transfer},
    {op_lwc1, &Ops::translate_fpu_memory},        {op_swc1, &Ops::translate_fpu_memory},
    {op_mov_s, &Ops::translate_fpu_sign},         {op_abs_s, &Ops::translate_fpu_sign},
    {op_neg_s, &Ops::translate_fpu_sign},         {op_add_s, &Ops::translate_fpu_arithmetic},
    {op_sub_s, &Ops::translate_fpu_arithmetic},   {op_mul_s, &Ops::translate_fpu_arithmetic},
    {op_adda_s, &Ops::translate_fpu_arithmetic},  {op_suba_s, &Ops::translate_fpu_arithmetic},
    {op_mula_s, &Ops::translate_fpu_arithmetic},  {op_madd_s, &Ops::translate_fpu_arithmetic},
    {op_msub_s, &Ops::translate_fpu_arithmetic},  {op_madda_s, &Ops::translate_fpu_arithmetic},
    {op_msuba_s, &Ops::translate_fpu_arithmetic}, {op_div_s, &Ops::translate_fpu_divide},
    {op_rsqrt_s, &Ops::translate_fpu_divide},     {op_sqrt_s, &Ops::translate_fpu_sqrt},
    {op_max_s, &Ops::translate_fpu_select},       {op_min_s, &Ops::translate_fpu_select},
    {op_c_f_s, &Ops::translate_fpu_compare},      {op_c_eq_s, &Ops::translate_fpu_compare},
    {op_c_lt_s, &Ops::translate_fpu_compare},     {op_c_le_s, &Ops::translate_fpu_compare},
    {op_cvt_w_s, &Ops::translate_fpu_convert},    {op_cvt_s_w, &Ops::translate_fpu_convert},
    // mmi
    {op_paddw, &Ops::translate_mmi_lanes},    {op_psubw, &Ops::translate_mmi_lanes},
    {op_pmaxw, &Ops::translate_mmi_lanes},    {op_pminw, &Ops::translate_mmi_lanes},
    {op_psubb, &Ops::translate_mmi_lanes},    {op_pand, &Ops::translate_mmi_lanes},
    {op_por, &Ops::translate_mmi_lanes},      {op_pxor, &Ops::translate_mmi_lanes},
    {op_pnor, &Ops::translate_mmi_lanes},     {op_pextlw, &Ops::translate_mmi_shuffle},
    {op_pextuw, &Ops::translate_mmi_shuffle}, {op_pcpyld, &Ops::translate_mmi_shuffle},
    {op_pcpyud, &Ops::translate_mmi_shuffle}, {op_pcpyh, &Ops::translate_mmi_shuffle},
    {op_pexew, &Ops::translate_mmi_shuffle},  {op_prot3w, &Ops::translate_mmi_shuffle},
    {op_pexcw, &Ops::translate_mmi_shuffle},  {op_pmfhi, &Ops::translate_mmi_hilo},
    {op_pmflo, &Ops::translate_mmi_hilo},     {op_pmulth, &Ops::translate_pmulth},
    {op_mfsa, &Ops::translate_shift_amount},  {op_mtsa, &Ops::translate_shift_amount},
    {op_mtsab, &Ops::translate_shift_amount}, {op_mtsah, &Ops::translate_shift_amount},
    {op_qfsrv, &Ops::translate_shift_amount},
    // COP2 transfers; the macro operations go to translate_vu0
    {op_qmfc2, &Ops::translate_qmfc2}, {op_qmtc2, &Ops::translate_qmtc2},
    {op_lqc2, &Ops::translate_lqc2},   {op_sqc2, &Ops::translate_sqc2},
    {op_cfc2, &Ops::translate_cfc2},   {op_ctc2, &Ops::translate_ctc2},
};

constexpr std::array<OpHandler, op_count> handler_table = rows_by_op(handler_rows);

} // namespace

OpHandler op_handler(std::uint16_t op) {
    return op < op_count ? handler_table[op] : nullptr;
}

} // namespace qor
