// The views of the context layout that the EE and VU1 translators copy and keep.
#pragma once

#include "common/abi/context_layout.h"

#include <cstdint>
#include <string>

namespace qor {

// Context offsets of the translated code, the two switches and the dispatcher's symbol.
struct TranslatorConfig {
    std::uint32_t pc = 0;
    std::uint32_t gpr_base = 0;
    std::uint32_t gpr_stride = 16;
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    std::uint32_t hi1 = 0;
    std::uint32_t lo1 = 0;
    std::uint32_t fpr_base = 0;
    std::uint32_t fcr31 = 0;
    std::uint32_t fpu_acc = 0;
    std::uint32_t sa = 0;
    std::uint32_t vf_base = 0;
    std::uint32_t budget = 0;
    std::uint32_t exit_word = 0;
    std::uint32_t vu_acc = 0;
    std::uint32_t vi_base = 0;
    std::uint32_t q = 0;
    std::uint32_t i = 0;
    std::uint32_t r = 0;
    std::uint32_t clip_flag = 0;
    std::uint32_t mac_flag = 0;
    std::uint32_t q_divide_flag = 0;
    std::uint32_t vu_scratch = 0;
    std::uint32_t mac_ring = 0;
    std::uint32_t status_ring = 0;
    std::uint32_t clip_ring = 0;
    std::uint32_t ring_counter = 0;
    std::uint32_t q_pipeline = 0;
    bool system_ops = false;    // translate the system operations
    bool trace_entries = false; // every function reports its start address to the runtime
    // Float operands are kept opaque so that LLVM never folds an operation in its own rounding mode;
    // turned off only to measure what that costs.
    bool opaque_float_operands = true;
    // Guest registers and the budget live across the function's blocks in a local copy of the context
    // (ContextWords); turned off only to measure what that brings.
    bool function_wide_words = true;
    // 32-bit operations stay 32-bit where the operands are known sign-extended words (narrow_of);
    // turned off only to measure what that brings.
    bool narrow_words = true;
    // A 32-bit read of a register that the block has not touched takes the low word from a 32-bit
    // copy of it, kept beside the local copy, so that a loop's 32-bit counters and pointers are
    // 32-bit values from pass to pass; turned off only to measure what that brings.
    bool low_words = true;
    // A call of a translated function hands over and reads back only the GPRs that the callee (and
    // whatever it calls) may touch (CallSummaries); turned off only to measure what that brings.
    bool call_summaries = true;
    // A direct call of a small function that calls nothing (CallSummaries::inlined) is marked for
    // LLVM to inline where the callee lies in the caller's module; turned off only to measure what
    // that brings.
    bool inline_leaves = true;
    // A register's last write on its way out (no later write before the next publish of it) goes to
    // the context as well as to the local copy, so that no way out after it stores it again and its
    // value need not live on to them; turned off only to measure what that brings.
    bool write_through = true;
    std::string dispatcher = "qor_dispatch";
};

// Where the VU1 translator's own words lie in the VU1 state.
struct VuLayout {
    std::uint32_t unused = 0;
    std::uint32_t pending_writes = 0; // three rows of 128 bits
    std::uint32_t branch_vi = 0;      // the saved VI register index of an integer branch
    std::uint32_t branch_value = 0;   // and its saved value
    std::uint32_t xgkick = 0;         // the pending XGKICK address
};

// The VU1 translator's constants.
struct VuConstants {
    std::uint32_t mem_size = 0x4000; // micro memory in bytes
    std::uint32_t addr_mask = 0x3FFF;
    std::uint32_t xtop_code = 0x8400;
    std::uint32_t xgkick_code = 0x8410;
    std::uint32_t xitop_code = 0x8420;
    std::uint32_t stop_d = 0;
    std::uint32_t stop_t = 0;
    std::uint32_t stop_e = 0;
    std::uint32_t budget_bit = 128;
    std::uint32_t no_next_address = 1;
};

// Both switches off and the dispatcher "qor_dispatch"; the caller sets those it needs.
TranslatorConfig make_translator_config(const ContextLayout& layout);
VuLayout make_vu_layout(const ContextLayout& layout);
VuConstants make_vu_constants(const ContextLayout& layout);

} // namespace qor
