/*
 * Copies offsets and constants by value out of the context layout into the structs the EE and VU1
 * translators keep.
 */
#include "recomp/translate/translator_config.h"

namespace qor {

// An offset forgotten here still compiles and stays 0; the switches and the dispatcher name keep
// their defaults that way.
TranslatorConfig make_translator_config(const ContextLayout& l) {
    TranslatorConfig c;
    c.pc = l.pc;
    c.gpr_base = l.gpr_base;
    c.gpr_stride = l.gpr_stride;
    c.hi = l.hi;
    c.lo = l.lo;
    c.hi1 = l.hi1;
    c.lo1 = l.lo1;
    c.fpr_base = l.fpr_base;
    c.fcr31 = l.fcr31;
    c.fpu_acc = l.fpu_acc;
    c.sa = l.sa;
    c.vf_base = l.vf_base;
    c.budget = l.budget;
    c.exit_word = l.exit_word;
    c.vu_acc = l.vu_acc;
    c.vi_base = l.vi_base;
    c.q = l.q;
    c.i = l.i;
    c.r = l.r;
    c.clip_flag = l.clip_flag;
    c.mac_flag = l.mac_flag;
    c.q_divide_flag = l.q_divide_flag;
    c.vu_scratch = l.vu_scratch;
    c.mac_ring = l.mac_ring;
    c.status_ring = l.status_ring;
    c.clip_ring = l.clip_ring;
    c.ring_counter = l.ring_counter;
    c.q_pipeline = l.q_pipeline;
    return c;
}

// Filled by position, so the order must match the members of VuLayout; all are std::uint32_t, and
// a swap would compile.
VuLayout make_vu_layout(const ContextLayout& l) {
    return {l.vu_unused, l.vu_pending, l.vu_branch_vi, l.vu_branch_value, l.vu_xgkick};
}

// Positional too: the ninth value, budget_stop_bit, lands in budget_bit, and without the tenth
// no_next_address would stay 1.
VuConstants make_vu_constants(const ContextLayout& l) {
    return {l.vu_mem_size, l.vu_addr_mask, l.xtop_code, l.xgkick_code,     l.xitop_code,
            l.stop_d,      l.stop_t,       l.stop_e,    l.budget_stop_bit, l.no_next_address};
}

} // namespace qor
