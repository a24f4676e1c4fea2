// Where every guest register lives in the runtime's GuestContext, and the hash that proves the
// recompiler and the runtime agree on it. Both programs build the same record from these values.
#pragma once

#include "common/abi/code_table.h"

#include <array>
#include <bit>
#include <cstdint>

namespace qor {

// 44 words without gaps; "offset" means a byte offset from the start of the GuestContext.
struct ContextLayout {
    std::uint32_t pc;         // 32-bit guest program counter
    std::uint32_t gpr_base;   // general-purpose register 0
    std::uint32_t gpr_stride; // low doubleword, then high doubleword at +8
    std::uint32_t hi;         // 64-bit
    std::uint32_t lo;         // 64-bit
    std::uint32_t hi1;        // high half of the 128-bit HI
    std::uint32_t lo1;        // high half of the 128-bit LO
    std::uint32_t fpr_base;   // 32 registers of 4 bytes
    std::uint32_t fcr31;      // floating-point control and status
    std::uint32_t fpu_acc;    // floating-point accumulator
    std::uint32_t vf_base;    // 32 vector registers of 16 bytes
    std::uint32_t budget;     // signed 32-bit instruction budget
    std::uint32_t exit_word;  // exit request (EE code), stop code (VU1 code)
    std::uint32_t vu_acc;     // vector accumulator, 16 bytes
    std::uint32_t vi_base;    // 16 vector integer registers of 4 bytes
    std::uint32_t q;
    std::uint32_t i;
    std::uint32_t r;
    std::uint32_t clip_flag;
    std::uint32_t mac_flag;
    std::uint32_t q_divide_flag; // divide-by-zero flag of the pending Q result; never read back
    std::uint32_t vu_scratch;    // used by the vector move-rotate operation
    std::uint32_t mac_ring;      // flag rings of 68 bytes each, one after the other
    std::uint32_t status_ring;
    std::uint32_t clip_ring;
    std::uint32_t ring_counter;    // cycle count of the flag rings and the Q pipeline
    std::uint32_t q_pipeline;      // cycle at which the pending Q becomes visible; the value follows at +4
    std::uint32_t vu_unused;       // first VuLayout word; nothing in the recompiler reads it
    std::uint32_t vu_pending;      // VU1 pending-write masks, 48 bytes
    std::uint32_t vu_branch_vi;    // saved VI register index for an integer branch
    std::uint32_t vu_branch_value; // saved VI value for an integer branch
    std::uint32_t vu_xgkick;       // pending XGKICK address
    std::uint32_t sa;              // shift-amount register, 32-bit
    std::uint32_t vu_mem_size;     // VU1 micro memory in bytes
    std::uint32_t vu_addr_mask;    // mask applied to VU1 byte addresses
    std::uint32_t xtop_code;       // callback code: read VIF1 TOP
    std::uint32_t xgkick_code;     // callback code: XGKICK
    std::uint32_t xitop_code;      // callback code: read VIF1 ITOP
    std::uint32_t stop_d;          // VU1 stop code of the D bit
    std::uint32_t stop_t;          // VU1 stop code of the T bit
    std::uint32_t stop_e;          // VU1 stop code of the E bit (end of the microprogram)
    std::uint32_t budget_stop_bit; // OR-ed into the VU1 stop code when the budget runs out
    std::uint32_t no_next_address; // pair addresses are multiples of 8, so 1 never names a target
    std::uint32_t ram_size;        // EE RAM in bytes; the translators' RAM bound
};

inline constexpr std::size_t context_layout_words = 44;
static_assert(sizeof(ContextLayout) == context_layout_words * 4);

using LayoutWords = std::array<std::uint32_t, context_layout_words>;

constexpr LayoutWords layout_words(const ContextLayout& layout) {
    return std::bit_cast<LayoutWords>(layout);
}
constexpr ContextLayout layout_from_words(const LayoutWords& words) {
    return std::bit_cast<ContextLayout>(words);
}

// The layout of the package build and of the runtime's GuestContext (at least 1760 bytes long).
inline constexpr ContextLayout package_layout{
    .pc = 0,
    .gpr_base = 16,
    .gpr_stride = 16,
    .hi = 528,
    .lo = 536,
    .hi1 = 544,
    .lo1 = 552,
    .fpr_base = 560,
    .fcr31 = 692,
    .fpu_acc = 688,
    .vf_base = 832,
    .budget = 12,
    .exit_word = 8,
    .vu_acc = 1360,
    .vi_base = 1376,
    .q = 1440,
    .i = 1444,
    .r = 1448,
    .clip_flag = 1452,
    .mac_flag = 1456,
    .q_divide_flag = 1460,
    .vu_scratch = 1464,
    .mac_ring = 1476,
    .status_ring = 1544,
    .clip_ring = 1612,
    .ring_counter = 1680,
    .q_pipeline = 1468,
    .vu_unused = 4,
    .vu_pending = 1696,
    .vu_branch_vi = 1744,
    .vu_branch_value = 1748,
    .vu_xgkick = 1752,
    .sa = 1756,
    .vu_mem_size = 0x4000,
    .vu_addr_mask = 0x3FFF,
    .xtop_code = 0x8400,
    .xgkick_code = 0x8410,
    .xitop_code = 0x8420,
    .stop_d = 8,
    .stop_t = 9,
    .stop_e = 10,
    .budget_stop_bit = 128,
    .no_next_address = 1,
    .ram_size = 0x2000000,
};

// Start value of the hash, fixed for good: every code library stores hashes made with it.
inline constexpr std::uint64_t layout_hash_start = 0x514F524354583031; // "QORCTX01"

// FNV-1a over the 176 bytes (each word least significant byte first), from layout_hash_start,
// then XOR the code-table format, so a new format also refuses old libraries.
constexpr std::uint64_t layout_hash(const ContextLayout& layout) {
    std::uint64_t h = layout_hash_start;
    for (std::uint32_t word : layout_words(layout)) {
        for (int shift = 0; shift < 32; shift += 8) {
            h ^= (word >> shift) & 0xFF;
            h *= 0x100000001B3;
        }
    }
    return h ^ code_table_format;
}

} // namespace qor
