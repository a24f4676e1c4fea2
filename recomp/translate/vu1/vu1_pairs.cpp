/*
 * Decodes VU1 instruction pairs into op ids and reports the registers, lanes and units that each
 * half uses. The lower ops stand in one table, lower_rows, from which the lookup tables of
 * decode_vu_lower are built and checked at compile time. Upper ops are decoded as COP2 macro ops,
 * and their register use comes from a separate class table. vu_lower_use and vu_upper_use start
 * from the raw words, pick a UseRule and let apply fill in the numbers, so they need no earlier
 * call to decode_vu_pair. The tables are constant, and no function here keeps state between calls.
 */
#include "recomp/translate/vu1/vu1_pairs.h"

#include "common/r5900.h"

#include <fmt/format.h>

#include <cstddef>

namespace qor {

namespace {

// A register field of either half: ft/it bits 20-16, fs/is bits 15-11, fd/id bits 10-6, or VI1
// itself (the clip-flag compares always write vi1).
enum class Reg : std::uint8_t { none, ft, fs, fd, vi1 };
// The fields read of a VF register: the destination mask, the one lane named by fsf, ftf or the
// broadcast field, or w alone.
enum class Lanes : std::uint8_t { none, dest, fsf, ftf, bc, w };

// Bits of UseRule::flags, which apply unpacks into the separate bools of VuRegUse. q_unit marks
// the lower ops that work with the Q unit (div, sqrt, rsqrt, waitq), while reads_q marks upper ops
// that take Q as an operand. from_load covers more than loads: the ops that read flags into a VI
// register set it too.
enum UseFlag : std::uint8_t {
    q_unit = 1,
    reads_q = 2,
    uses_p = 4,
    reads_p = 8,
    status_mac = 16,
    writes_mac = 32,
    from_load = 64,
};

// What one op reads and writes, as fields of its word.
struct UseRule {
    Reg vf_write = Reg::none;
    Reg vf_read1 = Reg::none;
    Lanes read1 = Lanes::none;
    Reg vf_read2 = Reg::none;
    Lanes read2 = Lanes::none;
    Reg vi_write = Reg::none;
    // Set by the ilw rule alone, where it names the same register as vi_write. Flag reads set
    // from_load but leave this at none, so the two can be told apart.
    Reg vi_load = Reg::none;
    Reg vi_read1 = Reg::none;
    Reg vi_read2 = Reg::none;
    std::uint8_t flags = 0;
};

using R = Reg;
using M = Lanes;

namespace use {
// A field left at none comes out of apply as register 0 with an empty mask. Register 0 therefore
// also stands for no register, which costs nothing because VF0 and VI0 are constant in hardware.
constexpr UseRule nothing{};
// Loads have the VF destination in ft and the VI address in fs. mfir shares the rule, since it too
// writes VF ft from VI fs.
constexpr UseRule lq{.vf_write = R::ft, .vi_read1 = R::fs};
// Stores turn the fields round: fs is the VF register stored and ft the VI register with the
// address.
constexpr UseRule sq{.vf_read1 = R::fs, .read1 = M::dest, .vi_read1 = R::ft};
// The address register is both read and written, because these ops (sqi and sqd) step it by one.
// The lqi rule does the same with fs.
constexpr UseRule sqi{.vf_read1 = R::fs, .read1 = M::dest, .vi_write = R::ft, .vi_read1 = R::ft};
constexpr UseRule ilw{.vi_write = R::ft, .vi_load = R::ft, .vi_read1 = R::fs, .flags = from_load};
// Serves the integer stores, which read a value and an address, and the two-register compares ibeq
// and ibne.
constexpr UseRule two_vi{.vi_read1 = R::ft, .vi_read2 = R::fs};
// Also fits jalr, which reads its target from fs and writes the return address to ft.
constexpr UseRule vi_from_vi{.vi_write = R::ft, .vi_read1 = R::fs};
// The destination is fixed and not a field of the word, so it needs Reg::vi1; taking it from ft
// would read immediate bits as a register number.
constexpr UseRule clip_compare{.vi_write = R::vi1, .flags = from_load};
constexpr UseRule status_read{.vi_write = R::ft, .flags = status_mac | from_load};
constexpr UseRule mac_compare{.vi_write = R::ft, .vi_read1 = R::fs, .flags = status_mac | from_load};
constexpr UseRule clip_read{.vi_write = R::ft, .flags = from_load};
constexpr UseRule vi_out{.vi_write = R::ft};
constexpr UseRule vi_in{.vi_read1 = R::fs};
constexpr UseRule vi_arith{.vi_write = R::fd, .vi_read1 = R::ft, .vi_read2 = R::fs};
constexpr UseRule vf_move{.vf_write = R::ft, .vf_read1 = R::fs, .read1 = M::dest};
constexpr UseRule lqi{.vf_write = R::ft, .vi_write = R::fs, .vi_read1 = R::fs};
// The two operands are single lanes chosen separately: fsf picks the lane of fs and ftf that of
// ft.
constexpr UseRule divide{
    .vf_read1 = R::fs, .read1 = M::fsf, .vf_read2 = R::ft, .read2 = M::ftf, .flags = q_unit};
constexpr UseRule sqrt{.vf_read1 = R::ft, .read1 = M::ftf, .flags = q_unit};
constexpr UseRule waitq{.flags = q_unit};
constexpr UseRule mtir{.vf_read1 = R::fs, .read1 = M::fsf, .vi_write = R::ft};
constexpr UseRule vf_out{.vf_write = R::ft};
constexpr UseRule mfp{.vf_write = R::ft, .flags = reads_p};
constexpr UseRule p_vector{.vf_read1 = R::fs, .read1 = M::dest, .flags = uses_p};
constexpr UseRule one_lane{.vf_read1 = R::fs, .read1 = M::fsf};
constexpr UseRule waitp{.flags = uses_p};
} // namespace use

// Names the lookup table that an op belongs to, and with it the meaning of Place::value. none is
// for the invalid row.
enum class Table : std::uint8_t { none, primary, arith, extended };

// Where a lower op sits: bits 31-25 below 0x30, the function field 0x30-0x3B under 0x40, or the
// 11-bit code (bits 10-6, then the function field 0x3C-0x3F) under 0x40.
struct Place {
    Table table = Table::none;
    std::uint16_t value = 0;
};
constexpr Place primary(unsigned p) {
    return {Table::primary, static_cast<std::uint16_t>(p)};
}
constexpr Place arith(unsigned f) {
    return {Table::arith, static_cast<std::uint16_t>(f)};
}
constexpr Place code(unsigned c) {
    return {Table::extended, static_cast<std::uint16_t>(c)};
}

// Sorts the ops for VuPair::is_branch and reads_flags. Ops that set flags, such as fcset and
// fsset, stay plain because they read none.
enum class Kind : std::uint8_t { plain, branch, flag_read };

// One lower op: its encoding, its register use and its kind. A row's position in lower_rows must
// equal its id, because lookups index the table by id without a search.
struct LowerRow {
    std::uint8_t id;
    std::string_view mnemonic;
    Place at;
    UseRule use;
    Kind kind = Kind::plain;
};

constexpr Kind branch = Kind::branch;
constexpr Kind flag_read = Kind::flag_read;

// clang-format off
constexpr LowerRow lower_rows[] = {
    {vl_invalid, "(invalid)", {}, use::nothing},
    {vl_lq, "lq", primary(0x00), use::lq},
    {vl_sq, "sq", primary(0x01), use::sq},
    {vl_ilw, "ilw", primary(0x04), use::ilw},
    {vl_isw, "isw", primary(0x05), use::two_vi},
    {vl_iaddiu, "iaddiu", primary(0x08), use::vi_from_vi},
    {vl_isubiu, "isubiu", primary(0x09), use::vi_from_vi},
    {vl_fceq, "fceq", primary(0x10), use::clip_compare, flag_read},
    {vl_fcset, "fcset", primary(0x11), use::nothing},
    {vl_fcand, "fcand", primary(0x12), use::clip_compare, flag_read},
    {vl_fcor, "fcor", primary(0x13), use::clip_compare, flag_read},
    {vl_fsset, "fsset", primary(0x15), use::nothing},
    {vl_fsand, "fsand", primary(0x16), use::status_read, flag_read},
    {vl_fsor, "fsor", primary(0x17), use::status_read, flag_read},
    {vl_fmeq, "fmeq", primary(0x18), use::mac_compare, flag_read},
    {vl_fmand, "fmand", primary(0x1A), use::mac_compare, flag_read},
    {vl_fmor, "fmor", primary(0x1B), use::mac_compare, flag_read},
    {vl_fcget, "fcget", primary(0x1C), use::clip_read, flag_read},
    {vl_b, "b", primary(0x20), use::nothing, branch},
    {vl_bal, "bal", primary(0x21), use::vi_out, branch},
    {vl_jr, "jr", primary(0x24), use::vi_in, branch},
    {vl_jalr, "jalr", primary(0x25), use::vi_from_vi, branch},
    {vl_ibeq, "ibeq", primary(0x28), use::two_vi, branch},
    {vl_ibne, "ibne", primary(0x29), use::two_vi, branch},
    {vl_ibltz, "ibltz", primary(0x2C), use::vi_in, branch},
    {vl_ibgtz, "ibgtz", primary(0x2D), use::vi_in, branch},
    {vl_iblez, "iblez", primary(0x2E), use::vi_in, branch},
    {vl_ibgez, "ibgez", primary(0x2F), use::vi_in, branch},
    {vl_iadd, "iadd", arith(0x30), use::vi_arith},
    {vl_isub, "isub", arith(0x31), use::vi_arith},
    {vl_iaddi, "iaddi", arith(0x32), use::vi_from_vi},
    {vl_iand, "iand", arith(0x34), use::vi_arith},
    {vl_ior, "ior", arith(0x35), use::vi_arith},
    {vl_move, "move", code(0x33C), use::vf_move},
    {vl_lqi, "lqi", code(0x37C), use::lqi},
    {vl_div, "div", code(0x3BC), use::divide},
    {vl_mtir, "mtir", code(0x3FC), use::mtir},
    {vl_rnext, "rnext", code(0x43C), use::vf_out},
    {vl_mfp, "mfp", code(0x67C), use::mfp},
    {vl_xtop, "xtop", code(0x6BC), use::vi_out},
    {vl_xgkick, "xgkick", code(0x6FC), use::vi_in},
    {vl_esadd, "esadd", code(0x73C), use::p_vector},
    {vl_eatanxy, "eatanxy", code(0x77C), use::p_vector},
    {vl_esqrt, "esqrt", code(0x7BC), use::one_lane},
    {vl_esin, "esin", code(0x7FC), use::one_lane},
    {vl_mr32, "mr32", code(0x33D), use::vf_move},
    {vl_sqi, "sqi", code(0x37D), use::sqi},
    {vl_sqrt, "sqrt", code(0x3BD), use::sqrt},
    {vl_mfir, "mfir", code(0x3FD), use::lq},
    {vl_rget, "rget", code(0x43D), use::vf_out},
    {vl_xitop, "xitop", code(0x6BD), use::vi_out},
    {vl_ersadd, "ersadd", code(0x73D), use::p_vector},
    {vl_eatanxz, "eatanxz", code(0x77D), use::p_vector},
    {vl_ersqrt, "ersqrt", code(0x7BD), use::one_lane},
    {vl_lqd, "lqd", code(0x37E), use::lqi},
    {vl_rsqrt, "rsqrt", code(0x3BE), use::divide},
    {vl_ilwr, "ilwr", code(0x3FE), use::ilw},
    {vl_rinit, "rinit", code(0x43E), use::one_lane},
    {vl_eleng, "eleng", code(0x73E), use::p_vector},
    {vl_esum, "esum", code(0x77E), use::p_vector},
    {vl_ercpr, "ercpr", code(0x7BE), use::one_lane},
    {vl_eexp, "eexp", code(0x7FE), use::one_lane},
    {vl_sqd, "sqd", code(0x37F), use::sqi},
    {vl_waitq, "waitq", code(0x3BF), use::waitq},
    {vl_iswr, "iswr", code(0x3FF), use::two_vi},
    {vl_rxor, "rxor", code(0x43F), use::one_lane},
    {vl_erleng, "erleng", code(0x73F), use::p_vector},
    {vl_waitp, "waitp", code(0x7BF), use::waitp},
};
// clang-format on

constexpr unsigned extended_index(unsigned code) {
    // Puts the codes in four groups of 32, by the low two bits and then by bits 10-6. sqi, code
    // 0x37D, has low bits 1 and upper part 13, so its index is 1 * 32 + 13 = 45. decode_vu_lower
    // computes the same index from the instruction word, and the two must stay in step.
    return (code & 3) * 32 + (code >> 6);
}

// Op ids by encoding. The arrays start at zero, which is the id of the invalid row, so an encoding
// that no row claims decodes to vl_invalid.
struct LowerTables {
    std::array<std::uint8_t, 48> primary{};
    std::array<std::uint8_t, 12> arith{};
    std::array<std::uint8_t, 128> extended{};
};

// Every entry is claimed once by one row, rows stand in id order, and only the invalid row sits
// nowhere; the branches are ids 18-27 and nothing else.
constexpr LowerTables make_lower_tables() {
    static_assert(std::size(lower_rows) == vl_count);
    LowerTables t;
    // An entry that is still 0 is free. During constant evaluation a throw is a compile error, so
    // two rows with the same encoding stop the build instead of one silently hiding the other.
    auto claim = [](std::uint8_t& entry, std::uint8_t id) {
        if (entry != 0)
            throw "a lower entry claimed twice";
        entry = id;
    };
    for (std::size_t i = 0; i < vl_count; ++i) {
        const LowerRow& row = lower_rows[i];
        // This also forces the invalid row to id 0, on which the zero-filled tables depend.
        if (row.id != i)
            throw "lower rows out of id order";
        // The comparison works both ways: a branch row outside the id range fails, and so does a
        // row inside it that is not marked as a branch.
        if ((row.kind == Kind::branch) != (row.id >= vl_b && row.id <= vl_ibgez))
            throw "a branch outside ids 18-27";
        const unsigned v = row.at.value;
        switch (row.at.table) {
        case Table::none:
            if (row.id != vl_invalid)
                throw "a lower op without a place in the encoding";
            break;
        case Table::primary:
            if (v >= 0x30)
                throw "a primary opcode outside 0x00-0x2F";
            claim(t.primary[v], row.id);
            break;
        case Table::arith:
            if (v < 0x30 || v > 0x3B)
                throw "an arithmetic function outside 0x30-0x3B";
            claim(t.arith[v - 0x30], row.id);
            break;
        case Table::extended:
            // The low six bits must be 0x3C-0x3F. Without this test a code such as 0x340 would
            // share an index with 0x37C, since extended_index drops bits 2-5.
            if (v > 0x7FF || (v & 0x3C) != 0x3C)
                throw "an extended code outside the function fields 0x3C-0x3F";
            claim(t.extended[extended_index(v)], row.id);
            break;
        }
    }
    return t;
}
// constexpr forces the builder to run during compilation, which is what turns its throws into
// build errors.
constexpr LowerTables lower_tables = make_lower_tables();

// Copies just the mnemonics, by id; the encodings, use rules and kinds stay private to this file.
constexpr std::array<VuLowerInfo, vl_count> make_lower_info() {
    std::array<VuLowerInfo, vl_count> info{};
    for (const LowerRow& row : lower_rows)
        info[row.id] = {row.mnemonic};
    return info;
}

// What each upper class reads and writes, indexed by class.
constexpr UseRule upper_rules[] = {
    use::nothing,
    {.vf_write = R::fd,
     .vf_read1 = R::fs,
     .read1 = M::dest,
     .vf_read2 = R::ft,
     .read2 = M::bc,
     .flags = writes_mac},
    {.vf_write = R::fd, .vf_read1 = R::fs, .read1 = M::dest, .vf_read2 = R::ft, .read2 = M::dest},
    {.vf_write = R::fd, .vf_read1 = R::fs, .read1 = M::dest, .flags = reads_q | writes_mac},
    {.vf_write = R::fd, .vf_read1 = R::fs, .read1 = M::dest},
    {.vf_write = R::fd, .vf_read1 = R::fs, .read1 = M::dest, .flags = writes_mac},
    {.vf_write = R::fd,
     .vf_read1 = R::fs,
     .read1 = M::dest,
     .vf_read2 = R::ft,
     .read2 = M::dest,
     .flags = writes_mac},
    {.vf_read1 = R::fs, .read1 = M::dest, .vf_read2 = R::ft, .read2 = M::dest, .flags = writes_mac},
    {.vf_write = R::ft, .vf_read1 = R::fs, .read1 = M::dest},
    {.vf_read1 = R::fs, .read1 = M::dest, .vf_read2 = R::ft, .read2 = M::bc, .flags = writes_mac},
    {.vf_read1 = R::fs, .read1 = M::dest, .flags = reads_q | writes_mac},
    {.vf_read1 = R::fs, .read1 = M::dest, .flags = writes_mac},
    {.vf_read1 = R::fs, .read1 = M::dest, .vf_read2 = R::ft, .read2 = M::w},
};
// Clip is the highest class, so this gives each class from 0 to 12 a rule and keeps the index in
// vu_upper_use within the array.
static_assert(std::size(upper_rules) == vu_upper_clip + 1);

// Yields a bare register number. Whether it means a VF or a VI register depends on the UseRule
// member that it is read for.
constexpr std::uint8_t field(std::uint32_t word, Reg reg) {
    switch (reg) {
    case Reg::none:
        return 0;
    case Reg::ft:
        return (word >> 16) & 31;
    case Reg::fs:
        return (word >> 11) & 31;
    case Reg::fd:
        return (word >> 6) & 31;
    case Reg::vi1:
        return 1;
    }
    return 0;
}

// Uses the bit order of the destination mask, x = 8, y = 4, z = 2, w = 1, so that single lanes and
// whole masks can be compared directly. Lane 2 gives 1 << 1 = 2, which is z.
constexpr std::uint8_t one_lane_mask(unsigned lane) {
    return static_cast<std::uint8_t>(1u << (3 - lane));
}

constexpr std::uint8_t lanes(std::uint32_t word, Lanes which) {
    switch (which) {
    case Lanes::none:
        return 0;
    case Lanes::dest:
        return (word >> 21) & 15;
    case Lanes::fsf:
        // fsf and ftf occupy the same four bits as the destination mask, so the rule must say how
        // to read them. With bits 24-21 equal to 0110, dest means y and z, fsf is 2 (z) and ftf is
        // 1 (y).
        return one_lane_mask((word >> 21) & 3);
    case Lanes::ftf:
        return one_lane_mask((word >> 23) & 3);
    case Lanes::bc:
        return one_lane_mask(word & 3);
    case Lanes::w:
        return 1;
    }
    return 0;
}

// Turns a rule into actual register numbers for one word. The word must be the half that the rule
// describes, because both halves use the same bit positions for different ops.
VuRegUse apply(const UseRule& rule, std::uint32_t word) {
    VuRegUse u;
    u.vf_write = field(word, rule.vf_write);
    u.vf_read1 = field(word, rule.vf_read1);
    u.vf_read1_mask = lanes(word, rule.read1);
    u.vf_read2 = field(word, rule.vf_read2);
    u.vf_read2_mask = lanes(word, rule.read2);
    u.vi_write = field(word, rule.vi_write);
    u.vi_load = field(word, rule.vi_load);
    u.vi_read1 = field(word, rule.vi_read1);
    u.vi_read2 = field(word, rule.vi_read2);
    u.uses_q_unit = (rule.flags & q_unit) != 0;
    u.reads_q = (rule.flags & reads_q) != 0;
    u.uses_p = (rule.flags & uses_p) != 0;
    u.reads_p = (rule.flags & reads_p) != 0;
    u.reads_status_mac = (rule.flags & status_mac) != 0;
    u.writes_mac_status = (rule.flags & writes_mac) != 0;
    u.vi_from_load_or_flags = (rule.flags & from_load) != 0;
    return u;
}

// The COP2 macro ops that are no upper ops: the integer and micro-call ops and the lower-unit ops.
static_assert(op_viadd == 295 && op_vcallmsr == 301 && op_vmove == 334 && op_vrxor == 351);
// The asserts pin the ids at the edges of the ranges below, so inserting or moving a macro op
// breaks the build instead of quietly changing which ops count as upper.
static_assert(op_vaddbc == 268 && op_vmini == 294 && op_vaddabc == 302 && op_vnop == 333);
constexpr bool is_upper_op(std::uint16_t id) {
    // Accepts 268-294 and 302-333. The gap, 295-301, holds the integer and micro-call ops, and the
    // lower-unit ops begin at 334.
    return (id >= op_vaddbc && id <= op_vmini) || (id >= op_vaddabc && id <= op_vnop);
}

std::string lanes_text(std::uint32_t word) {
    std::string s;
    // Goes from bit 24 (x) down to bit 21 (w), so the letters come out in xyzw order: bits 24 and
    // 21 alone give "xw".
    for (unsigned bit = 24; bit >= 21; --bit)
        if (word & (1u << bit))
            s += "xyzw"[24 - bit];
    return s;
}

} // namespace

const std::array<VuLowerInfo, vl_count> vu_lower_ops = make_lower_info();
const std::array<std::uint8_t, 48> vu_lower_primary = lower_tables.primary;
const std::array<std::uint8_t, 12> vu_lower_arith = lower_tables.arith;
const std::array<std::uint8_t, 128> vu_lower_extended = lower_tables.extended;

// clang-format off
const std::array<std::uint8_t, 60> vu_upper_class = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // add, sub, madd, msub with a broadcast field
    2, 2, 2, 2, 2, 2, 2, 2,                         // max, mini with a broadcast field
    1, 1, 1, 1,                                     // mul with a broadcast field
    3, 4, 5, 4,                                     // mulq, maxi, muli, minii
    3, 3, 5, 5, 3, 3, 5, 5,                         // addq, maddq, addi, maddi, subq, msubq, subi, msubi
    6, 6, 6, 2, 6, 6, 6, 2,                         // add, madd, mul, max, sub, msub, opmsub, mini
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,             // the integer and micro-call macro ops
};

// Twelve entries (bits 10-6 = 0-11) per value of function field & 3. subaq reads fs and Q and writes
// the flags like the other accumulator Q forms.
const std::array<std::uint8_t, 48> vu_upper_special_class = {
    7, 7, 7, 7, 8, 8, 9, 10, 10, 10, 7, 7, // 0: accumulator bc forms, itof, ftoi, mula bc, mulaq, addaq, subaq, adda, suba
    7, 7, 7, 7, 8, 8, 9, 8,  10, 10, 7, 7, // 1: abs, maddaq, msubaq, madda, msuba
    7, 7, 7, 7, 8, 8, 9, 11, 11, 11, 7, 7, // 2: mulai, addai, subai, mula, opmula
    7, 7, 7, 7, 8, 8, 9, 12, 11, 11, 0, 0, // 3: clip, maddai, msubai, nop
};
// clang-format on

bool VuPair::is_branch() const {
    // With the immediate flag set, the lower word is data and must not be taken for an op. The
    // range test guards the table index, as lower_op is a plain field that a caller can fill.
    return !has_immediate() && lower_op < vl_count && lower_rows[lower_op].kind == Kind::branch;
}

bool VuPair::is_register_jump() const {
    // These two take their target from a VI register, so it cannot be worked out from the
    // instruction word as vu_branch_target does for the others.
    return !has_immediate() && (lower_op == vl_jr || lower_op == vl_jalr);
}

bool VuPair::reads_flags() const {
    return !has_immediate() && lower_op < vl_count && lower_rows[lower_op].kind == Kind::flag_read;
}

std::uint8_t decode_vu_lower(std::uint32_t lower) {
    // Seven bits select the group: values below 0x30 are complete opcodes, 0x40 leads on to the
    // function field, and the rest are invalid.
    const unsigned p = lower >> 25;
    if (p < 0x30)
        return vu_lower_primary[p];
    if (p != 0x40)
        return vl_invalid;
    const unsigned f = lower & 63;
    // waitp, code 0x7BF, has low bits 3 and bits 10-6 equal to 30, which gives entry 3 * 32 + 30 =
    // 126.
    if (f >= 0x3C)
        return vu_lower_extended[(lower & 3) * 32 + ((lower >> 6) & 31)];
    if (f >= 0x30)
        return vu_lower_arith[f - 0x30];
    return vl_invalid;
}

VuPair decode_vu_pair(std::uint32_t lower, std::uint32_t upper) {
    VuPair pair;
    pair.lower = lower;
    pair.upper = upper;
    const std::uint16_t macro = decode_op(vu_macro_word(upper));
    // The macro decoder also knows ops that exist only as COP2 instructions; those are no upper
    // ops and become op_invalid.
    pair.upper_op = is_upper_op(macro) ? macro : std::uint16_t{op_invalid};
    // vl_invalid thus has two meanings, an immediate or an unknown op, and has_immediate tells
    // them apart. The raw word stays in pair.lower either way, so the constant is not lost.
    pair.lower_op = pair.has_immediate() ? std::uint8_t{vl_invalid} : decode_vu_lower(lower);
    return pair;
}

std::string_view vu_lower_name(std::uint8_t id) {
    // An id out of range gets the name of the invalid row, so any value can be printed.
    return vu_lower_ops[id < vl_count ? id : std::uint8_t{vl_invalid}].mnemonic;
}

// The low 11 bits are a signed count of pairs, relative to the pair after the branch. At pc 0x100
// an offset of 2 gives 0x100 + 16 + 8 = 0x118, and 0x7FF, which is -1, gives 0x100, the branch
// itself. Negative offsets work because unsigned arithmetic wraps at 2^32.
std::uint32_t vu_branch_target(std::uint32_t pc, std::uint32_t lower) {
    const std::uint32_t offset = lower & 0x7FF;
    const std::uint32_t pairs = (offset & 0x400) ? offset | 0xFFFFF800u : offset;
    return pc + pairs * 8 + 8;
}

VuRegUse vu_lower_use(std::uint32_t lower, std::uint32_t upper) {
    // The bits of an immediate would otherwise be read as register fields and create false
    // dependencies. An undecodable word needs no test here, since the invalid row uses nothing.
    if ((upper & vu_i_bit) || lower == vu_lower_nop)
        return {};
    return apply(lower_rows[decode_vu_lower(lower)].use, lower);
}

VuRegUse vu_upper_use(std::uint32_t upper) {
    const unsigned f = upper & 63;
    const unsigned bits = (upper >> 6) & 31;
    // Stays at none for function fields 0x3C-0x3F with bits 10-6 above 11, which the special table
    // does not cover; such a word reports no use.
    std::uint8_t cls = vu_upper_none;
    if (f < 0x3C)
        cls = vu_upper_class[f];
    else if (bits < 12)
        cls = vu_upper_special_class[(f & 3) * 12 + bits];
    return apply(upper_rules[cls], upper);
}

std::string disassemble_vu_pair(std::uint32_t pc, std::uint32_t lower, std::uint32_t upper) {
    const VuPair pair = decode_vu_pair(lower, upper);
    std::string flags;
    // Bits 31 to 27 print as I, E, M, D and T, in that order.
    for (unsigned bit = 31; bit >= 27; --bit)
        if (upper & (1u << bit))
            flags += "IEMDT"[31 - bit];

    std::string upper_text;
    if (pair.upper_op == op_vnop)
        upper_text = "nop";
    else if (pair.upper_op != op_invalid)
        upper_text = fmt::format("{}.{} vf{}, vf{}, vf{}", op_name(pair.upper_op), lanes_text(upper),
                                 (upper >> 6) & 31, (upper >> 11) & 31, (upper >> 16) & 31);
    else
        upper_text = fmt::format("?{:08X}", upper & 0x07FFFFFF);

    const unsigned ft = (lower >> 16) & 31;
    const unsigned fs = (lower >> 11) & 31;
    std::string lower_text;
    // Must come before the other cases, because an immediate also has vl_invalid as its lower op.
    if (pair.has_immediate())
        lower_text = fmt::format("loi 0x{:08X}", lower);
    else if (pair.has_branch_target())
        lower_text = fmt::format("{} vi{}, vi{}, 0x{:04X}", vu_lower_name(pair.lower_op), ft, fs,
                                 vu_branch_target(pc, lower));
    else if (pair.lower_op == vl_move && ((lower >> 21) & 15) == 0 && ft == 0 && fs == 0)
        lower_text = "nop";
    else
        lower_text = fmt::format("{}.{} {} {} 0x{:03X}", vu_lower_name(pair.lower_op), lanes_text(lower), ft,
                                 fs, lower & 0x7FF);

    // The upper word is printed before the lower one, the reverse of the parameter order.
    return fmt::format("{:04X}  {:08X} {:08X}  {:<5} {:<36} {}", pc, upper, lower, flags, upper_text,
                       lower_text);
}

} // namespace qor
