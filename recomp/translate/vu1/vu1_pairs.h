// VU1 micro-instruction pairs: a 64-bit pair (lower word at the pair address, upper word 4 bytes
// later) becomes an upper op id of the R5900 decoder and a lower op id of the rows here, with the
// registers each half reads and writes and one disassembly line. Pure and free of state; the block
// former, the VU1 translator and the developer commands all see microcode through it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// Lower op ids, the indices of vu_lower_ops; vl_invalid marks a word that is no lower op.
// clang-format off
enum VuLowerOp : std::uint8_t {
    vl_invalid, vl_lq, vl_sq, vl_ilw, vl_isw, vl_iaddiu, vl_isubiu, vl_fceq, vl_fcset, vl_fcand, vl_fcor,
    vl_fsset, vl_fsand, vl_fsor, vl_fmeq, vl_fmand, vl_fmor, vl_fcget, vl_b, vl_bal, vl_jr, vl_jalr,
    vl_ibeq, vl_ibne, vl_ibltz, vl_ibgtz, vl_iblez, vl_ibgez, vl_iadd, vl_isub, vl_iaddi, vl_iand, vl_ior,
    vl_move, vl_lqi, vl_div, vl_mtir, vl_rnext, vl_mfp, vl_xtop, vl_xgkick, vl_esadd, vl_eatanxy,
    vl_esqrt, vl_esin, vl_mr32, vl_sqi, vl_sqrt, vl_mfir, vl_rget, vl_xitop, vl_ersadd, vl_eatanxz,
    vl_ersqrt, vl_lqd, vl_rsqrt, vl_ilwr, vl_rinit, vl_eleng, vl_esum, vl_ercpr, vl_eexp, vl_sqd,
    vl_waitq, vl_iswr, vl_rxor, vl_erleng, vl_waitp,
    vl_count
};
// clang-format on
static_assert(vl_count == 68);

inline constexpr std::uint32_t vu_lower_nop = 0x8000033C; // move vf0, vf0 with no fields
inline constexpr std::uint32_t vu_i_bit = 1u << 31;
inline constexpr std::uint32_t vu_e_bit = 1u << 30;
inline constexpr std::uint32_t vu_m_bit = 1u << 29;
inline constexpr std::uint32_t vu_d_bit = 1u << 28;
inline constexpr std::uint32_t vu_t_bit = 1u << 27;

// An upper word, or a lower word of the ops that share the macro field layout, as the COP2 macro
// word of the same op: the R5900 decoder and the vector-unit rows see microcode through it.
constexpr std::uint32_t vu_macro_word(std::uint32_t word) {
    return (word & 0x01FFFFFF) | 0x4A000000;
}

struct VuLowerInfo {
    std::string_view mnemonic;
};
extern const std::array<VuLowerInfo, vl_count> vu_lower_ops;

// The lower op by bits 31-25 below 0x30, by the function field 0x30-0x3B under bits 31-25 = 0x40,
// and by (bits 1-0) * 32 + bits 10-6 for the function fields 0x3C-0x3F there; 0 where no op sits.
extern const std::array<std::uint8_t, 48> vu_lower_primary;
extern const std::array<std::uint8_t, 12> vu_lower_arith;
extern const std::array<std::uint8_t, 128> vu_lower_extended;

struct VuPair {
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
    std::uint16_t upper_op = 0; // an op_table id, 0 when the upper word is no upper op
    std::uint8_t lower_op = 0;  // 0 when invalid or when the lower word is the I immediate

    bool has_immediate() const { return (upper & vu_i_bit) != 0; }
    // b, bal, jr, jalr and the six conditional integer branches.
    bool is_branch() const;
    // jr and jalr, which go to a VI register's value.
    bool is_register_jump() const;
    // The branches whose target the word holds: all but jr and jalr.
    bool has_branch_target() const { return is_branch() && !is_register_jump(); }
    // The lower op reads the clip, status or MAC flags.
    bool reads_flags() const;
};

// The registers one half of a pair reads and writes. Register number 0 means none; the VI fields are
// the raw 5-bit fields and may name 16-31. Masks are 8 for x, 4 for y, 2 for z and 1 for w.
struct VuRegUse {
    std::uint8_t vf_write = 0;
    std::uint8_t vf_read1 = 0;
    std::uint8_t vf_read1_mask = 0;
    std::uint8_t vf_read2 = 0;
    std::uint8_t vf_read2_mask = 0;
    std::uint8_t vi_write = 0;
    std::uint8_t vi_load = 0; // written from VU data memory
    std::uint8_t vi_read1 = 0;
    std::uint8_t vi_read2 = 0;
    std::uint8_t uses_q_unit = 0; // the divider
    std::uint8_t reads_q = 0;
    std::uint8_t uses_p = 0; // the elementary-function unit with a vector operand, or waiting for it
    std::uint8_t reads_p = 0;
    std::uint8_t reads_status_mac = 0;
    std::uint8_t writes_mac_status = 0;
    std::uint8_t vi_from_load_or_flags = 0;

    bool operator==(const VuRegUse&) const = default;
};
static_assert(sizeof(VuRegUse) == 16);

// What the upper op reads and writes, by function field (0x00-0x3B) and, for 0x3C-0x3F, by
// (function field & 3) * 12 + bits 10-6.
enum VuUpperClass : std::uint8_t {
    vu_upper_none = 0,
    vu_upper_broadcast = 1,     // fd = fs op ft's broadcast lane
    vu_upper_minmax = 2,        // max, mini: fd from fs and ft under the destination mask
    vu_upper_q = 3,             // fd from fs and Q
    vu_upper_minmax_i = 4,      // maxi, minii
    vu_upper_i = 5,             // fd from fs and I
    vu_upper_vector = 6,        // fd from fs and ft
    vu_upper_acc_vector = 7,    // ACC from fs and ft
    vu_upper_convert = 8,       // ft from fs: itof, ftoi, abs
    vu_upper_acc_broadcast = 9, // ACC from fs and ft's broadcast lane
    vu_upper_acc_q = 10,        // ACC from fs and Q
    vu_upper_acc_i = 11,        // ACC from fs and I
    vu_upper_clip = 12,         // fs against ft.w
};
extern const std::array<std::uint8_t, 60> vu_upper_class;
extern const std::array<std::uint8_t, 48> vu_upper_special_class;

VuPair decode_vu_pair(std::uint32_t lower, std::uint32_t upper);
std::uint8_t decode_vu_lower(std::uint32_t lower);
std::string_view vu_lower_name(std::uint8_t id);
// pc + offset * 8 + 8 with the signed 11-bit offset in pairs; wraps in 32 bits.
std::uint32_t vu_branch_target(std::uint32_t pc, std::uint32_t lower);
// Empty for an I pair and for the lower no-op.
VuRegUse vu_lower_use(std::uint32_t lower, std::uint32_t upper);
// From the upper word alone; the I bit does not clear it.
VuRegUse vu_upper_use(std::uint32_t upper);
std::string disassemble_vu_pair(std::uint32_t pc, std::uint32_t lower, std::uint32_t upper);

} // namespace qor
