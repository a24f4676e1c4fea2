// The VU1 lower instructions and the pair's own bits, each a small microprogram through the JIT and
// the VU1 bench: registers and data memory set before, the values after.
#include "recomp/translate/ops/ops.h"
#include "recomp/translate/vu1/tests/vu1_case.h"
#include "recomp/translate/vu1/vu1_pairs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace {

using namespace qor::testing::vu;

// Bit patterns of the floats, for comparing lanes and memory words exactly; f0 is the pattern of
// 0.0f.
const std::uint32_t f1 = bits(1.0f), f2 = bits(2.0f), f3 = bits(3.0f), f4 = bits(4.0f), f0 = 0;

// Every lower op has its row but those the block checks refuse, and no id has two.
TEST(VuLower, EveryLowerOpThatBlocksAllowHasOneRow) {
    // The ops that must have no row: those that use the status or MAC flags or P, and the invalid
    // id. When blocks start to accept one of them, it needs a row and has to leave this set in the
    // same change, or the test fails.
    const std::set<std::uint8_t> refused = {
        qor::vl_invalid, qor::vl_fsset,  qor::vl_fsand,   qor::vl_fsor,   qor::vl_fmeq,    qor::vl_fmand,
        qor::vl_fmor,    qor::vl_mfp,    qor::vl_waitp,   qor::vl_esadd,  qor::vl_eatanxy, qor::vl_esqrt,
        qor::vl_esin,    qor::vl_ersadd, qor::vl_eatanxz, qor::vl_ersqrt, qor::vl_eleng,   qor::vl_esum,
        qor::vl_ercpr,   qor::vl_eexp,   qor::vl_erleng};
    // Counts instead of a set, so that a second row for the same op shows as 2. Looking up an id
    // without a row yields 0.
    std::map<std::uint8_t, int> rows;
    for (const qor::VuLowerRow& row : qor::vu_lower_rows())
        ++rows[row.op];
    // Walks the ids rather than the rows, so that an op with no row at all is noticed. This relies
    // on the ids running from 0 up to vl_count and on vl_count fitting in a byte.
    for (std::uint8_t id = 0; id < qor::vl_count; ++id) {
        SCOPED_TRACE(qor::vu_lower_name(id));
        EXPECT_EQ(rows[id], refused.contains(id) ? 0 : 1);
    }
}

// Addresses count quadwords of 16 bytes and wrap at 16 KiB. With vi2 = 0x3FF and offset 1, lq
// reaches quadword 0x400, byte 0x4000, which is byte 0 again; iswr with 0x401 likewise stores into
// quadword 1, whose w word is byte 0x1C.
TEST(VuLower, LoadsAndStores) {
    // Quadword 0 with 1, 2, 3, 4 in x, y, z, w, the lanes lying in memory in that order from the
    // lowest byte.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> quad0 = {{0, f1}, {4, f2}, {8, f3}, {12, f4}};
    // Lanes and words outside dest are preset to a marker such as 9, 7 or 5, so that a write too
    // many shows. The sq offset 0x7FF is -1 in 11 bits: from vi2 = 3 the store goes to quadword 2,
    // byte 0x20. ilw brings all 32 bits of the word into the register, while isw stores only the
    // low 16, so 0x12345 becomes 0x2345.
    const LowerCase cases[] = {
        {.name = "lq wraps at 16 KiB",
         .words = one(lower("lq", xyzw, 1, 2, 1)),
         .vi_before = {{2, 0x3FF}},
         .data_before = quad0,
         .vf_bits_after = {{1, {f1, f2, f3, f4}}}},
        {.name = "lq under a partial dest",
         .words = one(lower("lq", x | w, 1, 0, 0)),
         .vf_before = {{1, {9, 9, 9, 9}}},
         .data_before = quad0,
         .vf_bits_after = {{1, {f1, bits(9), bits(9), f4}}}},
        {.name = "lq into vf0 changes nothing",
         .words = one(lower("lq", xyzw, 0, 0, 0)),
         .vf_before = {{0, {9, 9, 9, 9}}},
         .data_before = quad0,
         .vf_bits_after = {{0, {bits(9), bits(9), bits(9), bits(9)}}}},
        {.name = "sq of a negative offset",
         .words = one(lower("sq", xyzw, 2, 1, 0x7FF)), // sq vf1, -1(vi2)
         .vi_before = {{2, 3}},
         .vf_before = {{1, {1, 2, 3, 4}}},
         .data_after = {{0x20, f1}, {0x24, f2}, {0x28, f3}, {0x2C, f4}}},
        {.name = "sq.xz writes only x and z",
         .words = one(lower("sq", x | z, 0, 1, 2)),
         .vf_before = {{1, {1, 2, 3, 4}}},
         .data_before = {{0x24, 7}, {0x2C, 7}},
         .data_after = {{0x20, f1}, {0x24, 7}, {0x28, f3}, {0x2C, 7}}},
        {.name = "sq of vf0 stores (0, 0, 0, 1)",
         .words = one(lower("sq", xyzw, 0, 0, 1)),
         .data_before = {{0x10, 5}, {0x14, 5}, {0x18, 5}, {0x1C, 5}},
         .data_after = {{0x10, f0}, {0x14, f0}, {0x18, f0}, {0x1C, f1}}},
        {.name = "sq.w of vf0 stores 1",
         .words = one(lower("sq", w, 0, 0, 1)),
         .data_before = {{0x10, 5}},
         .data_after = {{0x10, 5}, {0x1C, f1}}},
        {.name = "ilw.xyzw reads the w word",
         .words = one(lower("ilw", xyzw, 3, 0, 2)),
         .data_before = {{0x20, 1}, {0x2C, 0x12345678}},
         .vi_after = {{3, 0x12345678}}},
        {.name = "ilw.y reads the y word",
         .words = one(lower("ilw", y, 3, 0, 2)),
         .data_before = {{0x24, 0x55}},
         .vi_after = {{3, 0x55}}},
        {.name = "isw stores the low 16 bits in every lane of dest",
         .words = one(lower("isw", x | z, 4, 5, 1)),
         .vi_before = {{4, 0x12345}, {5, 1}},
         .data_after = {{0x20, 0x2345}, {0x24, 0}, {0x28, 0x2345}, {0x2C, 0}}},
        {.name = "lqi loads, then counts up",
         .words = one(lower("lqi", xyzw, 1, 2)),
         .vi_before = {{2, 0}},
         .data_before = quad0,
         .vi_after = {{2, 1}},
         .vf_bits_after = {{1, {f1, f2, f3, f4}}}},
        {.name = "lqd of vi0 loads from 0 and changes no register",
         .words = one(lower("lqd", xyzw, 1, 0)),
         .data_before = quad0,
         .vi_after = {{0, 0}},
         .vf_bits_after = {{1, {f1, f2, f3, f4}}}},
        {.name = "lqd counts down first",
         .words = one(lower("lqd", xyzw, 1, 2)),
         .vi_before = {{2, 1}},
         .data_before = quad0,
         .vi_after = {{2, 0}},
         .vf_bits_after = {{1, {f1, f2, f3, f4}}}},
        {.name = "sqi of vi0 stores at 0 and leaves vi0",
         .words = one(lower("sqi", xyzw, 0, 1)),
         .vf_before = {{1, {1, 2, 3, 4}}},
         .vi_after = {{0, 0}},
         .data_after = {{0, f1}, {12, f4}}},
        {.name = "sqd counts down, then stores",
         .words = one(lower("sqd", y, 3, 1)),
         .vi_before = {{3, 2}},
         .vf_before = {{1, {1, 2, 3, 4}}},
         .vi_after = {{3, 1}},
         .data_after = {{0x14, f2}, {0x10, 0}}},
        {.name = "ilwr.z reads the z word",
         .words = one(lower("ilwr", z, 3, 2)),
         .vi_before = {{2, 4}},
         .data_before = {{0x48, 0x777}},
         .vi_after = {{3, 0x777}}},
        {.name = "iswr wraps its address",
         .words = one(lower("iswr", w, 3, 2)),
         .vi_before = {{2, 0x401}, {3, 9}},
         .data_after = {{0x1C, 9}}},
    };
    // run_case makes a new translator and a new machine for each row, so no register or memory
    // word carries over. Its ASSERT leaves only that row; the following ones still run.
    for (const LowerCase& c : cases)
        run_case(c);
}

// A VI register is held here as 32 bits, and the arithmetic does not cut its result to 16: 0xFFFF
// + 0x4001 gives 0x14000, and 5 - 6 gives 0xFFFFFFFF. Code that needs 16 bits has to narrow the
// value where it is used, as mfir does when it turns 0x18000 into 0xFFFF8000.
TEST(VuLower, IntegerOpsAndTheirImmediates) {
    // The 15-bit immediates are split over the word: 0xF in the dest field and 0x7FF below make
    // 0x7FFF, so isubiu takes 0x10000 to 0x8001. iaddi's 5 bits are signed, 0x1F being -1. mtir
    // copies the lane's whole bit pattern, not a converted number. The divide is vf1.x / vf2.x, 6
    // / 3, and Q must hold 2 at the end.
    const LowerCase cases[] = {
        {.name = "iaddiu takes 15 bits",
         .words = one(iaddiu(1, 2, 0x7FFF)),
         .vi_before = {{2, 1}},
         .vi_after = {{1, 0x8000}}},
        {.name = "iaddiu does not wrap at 16 bits",
         .words = one(iaddiu(1, 2, 0x4001)),
         .vi_before = {{2, 0xFFFF}},
         .vi_after = {{1, 0x14000}}},
        {.name = "isubiu takes 15 bits",
         .words = one(lower("isubiu", 0xF, 1, 2, 0x7FF)),
         .vi_before = {{2, 0x10000}},
         .vi_after = {{1, 0x8001}}},
        {.name = "iaddiu into vi0 is dropped",
         .words = one(iaddiu(0, 2, 5)),
         .vi_before = {{2, 1}},
         .vi_after = {{0, 0}}},
        {.name = "iadd", .words = one(iadd(3, 1, 2)), .vi_before = {{1, 5}, {2, 6}}, .vi_after = {{3, 11}}},
        {.name = "isub",
         .words = one(lower("isub", 0, 2, 1, 3)),
         .vi_before = {{1, 5}, {2, 6}},
         .vi_after = {{3, 0xFFFFFFFF}}},
        {.name = "iaddi of -1",
         .words = one(lower("iaddi", 0, 3, 1, 0x1F)),
         .vi_before = {{1, 5}},
         .vi_after = {{3, 4}}},
        {.name = "iand",
         .words = one(lower("iand", 0, 2, 1, 3)),
         .vi_before = {{1, 0xC}, {2, 0xA}},
         .vi_after = {{3, 8}}},
        {.name = "ior",
         .words = one(lower("ior", 0, 2, 1, 3)),
         .vi_before = {{1, 0xC}, {2, 0xA}},
         .vi_after = {{3, 0xE}}},
        {.name = "mtir of vf1.y",
         .words = one(lower("mtir", 1, 4, 1)),
         .vf_before = {{1, {1, 2, 3, 4}}},
         .vi_after = {{4, f2}}},
        {.name = "mfir sign-extends 16 bits",
         .words = one(lower("mfir", x | w, 2, 1)),
         .vi_before = {{1, 0x18000}},
         .vf_before = {{2, {9, 9, 9, 9}}},
         .vf_bits_after = {{2, {0xFFFF8000, bits(9), bits(9), 0xFFFF8000}}}},
        {.name = "move",
         .words = one(lower("move", y, 2, 1)),
         .vf_before = {{1, {1, 2, 3, 4}}},
         .vf_bits_after = {{2, {f0, f2, f0, f0}}}},
        {.name = "mr32 rotates",
         .words = one(lower("mr32", xyzw, 2, 1)),
         .vf_before = {{1, {1, 2, 3, 4}}},
         .vf_bits_after = {{2, {f2, f3, f4, f1}}}},
        {.name = "waitq takes the divide's result",
         .words = Pairs()(lower("div", 0 /* fsf x, ftf x */, 2, 1))
                      .nop()(lower("waitq", 0, 0, 0))
                      .nop(E)
                      .nop()
                      .words,
         .vf_before = {{1, {6, 0, 0, 0}}, {2, {3, 0, 0, 0}}},
         .q_after = bits(2.0f)},
    };
    for (const LowerCase& c : cases)
        run_case(c);
}

TEST(VuLower, BranchesAndJumps) {
    // Each branch pair is followed by its delay pair and an E pair at the fall-through; the target
    // pair at 0x30 writes vi9 and ends.
    auto program = [](std::uint32_t branch_word) {
        // The two ways end at different pcs. Falling through meets E at 0x10 and stops after its
        // delay pair at 0x20; the jump meets E at 0x30 and stops at 0x40. Adding or removing a
        // pair here changes the branch offset and both pcs.
        return Pairs()(branch_word)(lower_nop) // 0x00, delay 0x08
            .nop(E)
            .nop() // 0x10, 0x18: not taken
            .nop()
            .nop()                           // 0x20, 0x28
            (iaddiu(9, 0, 1), upper_nop | E) // 0x30: taken
            .nop()
            .words;
    };
    // The target is the pair after the branch plus 5 pairs: 0x08 + 0x28 = 0x30.
    auto to_0x30 = [](const char* name, unsigned it, unsigned is) { return branch(name, it, is, 5); };
    // The name is what the branch should show, the word its encoding, vi the registers set before
    // it and taken the expected way.
    struct Branch {
        const char* name;
        std::uint32_t word;
        std::vector<std::pair<unsigned, std::uint32_t>> vi;
        bool taken;
    };
    // The comparisons look at the low 16 bits as a signed number, although the register may hold
    // more. 0x10000 therefore counts as 0, 0x18000 as negative and 0xFFFF as -1, while 0x7FFF is
    // still positive.
    const Branch branches[] = {
        {"ibeq equal in the low 16 bits", to_0x30("ibeq", 1, 2), {{1, 0x10005}, {2, 5}}, true},
        {"ibeq not equal", to_0x30("ibeq", 1, 2), {{1, 4}, {2, 5}}, false},
        {"ibne against vi0", to_0x30("ibne", 0, 1), {{1, 0x10000}}, false},
        {"ibne taken", to_0x30("ibne", 0, 1), {{1, 1}}, true},
        {"ibltz of bit 15", to_0x30("ibltz", 0, 1), {{1, 0x18000}}, true},
        {"ibltz of a positive value", to_0x30("ibltz", 0, 1), {{1, 0x8000 - 1}}, false},
        {"ibgtz of the low 16 bits", to_0x30("ibgtz", 0, 1), {{1, 0x10001}}, true},
        {"ibgtz of 0", to_0x30("ibgtz", 0, 1), {{1, 0x10000}}, false},
        {"iblez of 0", to_0x30("iblez", 0, 1), {{1, 0x10000}}, true},
        {"iblez of 1", to_0x30("iblez", 0, 1), {{1, 1}}, false},
        {"ibgez of 0", to_0x30("ibgez", 0, 1), {{1, 0}}, true},
        {"ibgez of -1", to_0x30("ibgez", 0, 1), {{1, 0xFFFF}}, false},
        {"b", to_0x30("b", 0, 0), {}, true},
    };
    for (const Branch& b : branches) {
        LowerCase c{.name = b.name, .words = program(b.word), .vi_before = b.vi};
        // Only the target pair writes vi9, so it tells whether the jump was made, and the pc
        // confirms where the program stopped.
        c.vi_after = {{9, b.taken ? 1u : 0u}};
        c.pc_after = b.taken ? 0x40u : 0x20u;
        run_case(c);
    }

    // Links and jump registers count pairs, not bytes. bal at 0x100 links the pair after its delay
    // slot, 0x110 / 8 = 0x22. jalr with vi3 = 4 goes to byte 0x20 and leaves 0x10 / 8 = 2 in the
    // same register, so the target has to be read before the link is written. jr with 0x10004 uses
    // the low 16 bits and also reaches 0x20.
    const LowerCase cases[] = {
        {.name = "bal at 0x0100 links 0x0022",
         .words = Pairs()(branch("bal", 7, 0, 1))(lower_nop).nop(E).nop().nop(E).nop().words,
         .address = 0x100,
         .vi_after = {{7, 0x22}},
         .pc_after = 0x120},
        {.name = "jalr with it = is jumps to the old value",
         .words = Pairs()(lower("jalr", 0, 3, 3))(lower_nop)
                      .nop(E)
                      .nop()(iaddiu(9, 0, 1), upper_nop | E)
                      .nop()
                      .words,
         .vi_before = {{3, 4}},
         .vi_after = {{3, 2}, {9, 1}},
         .pc_after = 0x30},
        {.name = "jr takes the low 16 bits in pairs",
         .words = Pairs()(lower("jr", 0, 0, 3))(lower_nop)
                      .nop(E)
                      .nop()(iaddiu(9, 0, 1), upper_nop | E)
                      .nop()
                      .words,
         .vi_before = {{3, 0x10004}},
         .vi_after = {{9, 1}},
         .pc_after = 0x30},
    };
    for (const LowerCase& c : cases)
        run_case(c);
}

// R keeps 23 bits, the size of a float's mantissa, and rget puts them under the exponent of 1.0: R
// = 0x400000 reads back as 0x3FC00000, which is 1.5.
TEST(VuLower, RandomNumbers) {
    // rnext shifts R left by one and puts the exclusive or of bits 4 and 22 into bit 0. 0x10 has
    // bit 4 set and gives 0x20 + 1 = 0x21; 0x400000 has bit 22 set, which is shifted out and
    // leaves 1. In the rxor row the mantissa of -1.0 is 0, so R stays 1 only if sign and exponent
    // are masked off.
    const LowerCase cases[] = {
        {.name = "rnext shifts in the feedback",
         .words = one(lower("rnext", 0, 0, 0)),
         .r_before = 0x10,
         .r_after = 0x21},
        {.name = "rnext keeps 23 bits",
         .words = one(lower("rnext", 0, 0, 0)),
         .r_before = 0x400000,
         .r_after = 0x000001},
        {.name = "rinit then rget gives the lane back",
         .words = Pairs()(lower("rinit", 2 /* fsf z */, 0, 1))(lower("rget", y | w, 2, 0)).nop(E).nop().words,
         .vf_before = {{1, {0, 0, 1.5f, 0}}, {2, {9, 9, 9, 9}}},
         .vf_bits_after = {{2, {bits(9), bits(1.5f), bits(9), bits(1.5f)}}},
         .r_after = bits(1.5f) & 0x7FFFFF},
        {.name = "rxor",
         .words = one(lower("rxor", 0, 0, 1)),
         .vf_before = {{1, {-1.0f, 0, 0, 0}}},
         .r_before = 0x1,
         .r_after = (bits(-1.0f) ^ 1) & 0x7FFFFF},
        {.name = "rget from R",
         .words = one(lower("rget", xyzw, 3, 0)),
         .r_before = 0x400000,
         .vf_bits_after = {{3, {0x3FC00000, 0x3FC00000, 0x3FC00000, 0x3FC00000}}}},
    };
    for (const LowerCase& c : cases)
        run_case(c);
}

// The values 0x123 and 0x45 are the top and itop that run_case sets on the machine. The expected
// calls are compared as a list, so their order counts as much as their values.
TEST(VuLower, TheRuntimesCallbacks) {
    // A kick is put off until the pair after the XGKICK has run, or until the block ends or
    // another XGKICK comes. In the last row xtop is that following pair, so its call comes before
    // the kick and xitop's after it. Where vi2 is overwritten behind an XGKICK, the expected 0x40
    // shows that the kick passes on the value read by the instruction, not the register's later
    // one.
    const LowerCase cases[] = {
        {.name = "xtop",
         .words = one(lower("xtop", 0, 3, 0)),
         .vi_after = {{3, 0x123}},
         .calls = std::vector<VuCallbackCall>{{false, xtop_code, 0x123}}},
        {.name = "xitop",
         .words = one(lower("xitop", 0, 4, 0)),
         .vi_after = {{4, 0x45}},
         .calls = std::vector<VuCallbackCall>{{false, xitop_code, 0x45}}},
        {.name = "xgkick keeps the value as held and kicks at the block end",
         .words = one(lower("xgkick", 0, 0, 2)),
         .vi_before = {{2, 0x1234}},
         .calls = std::vector<VuCallbackCall>{{true, xgkick_code, 0x1234}},
         .xgkick_word = 0x1234},
        {.name = "an XGKICK in a block's last pair kicks at that block's end",
         .words = Pairs()(iaddiu(2, 0, 0x40))(lower("xgkick", 0, 0, 2), upper_nop | D)(iaddiu(2, 0, 0x50))
                      .nop(E)
                      .nop()
                      .words,
         .pc_after = 0x10,
         .calls = std::vector<VuCallbackCall>{{true, xgkick_code, 0x40}}},
        {.name = "two XGKICKs in a row: the first kicks just before the second's lower op",
         .words = Pairs()(iaddiu(2, 0, 0x40))(iaddiu(3, 0, 0x50))(lower("xgkick", 0, 0, 2))(
                      lower("xgkick", 0, 0, 3))(iaddiu(2, 0, 0x60))
                      .nop(E)
                      .nop()
                      .words,
         .calls = std::vector<VuCallbackCall>{{true, xgkick_code, 0x40}, {true, xgkick_code, 0x50}}},
        {.name = "an XGKICK kicks after the pair that follows it",
         .words = Pairs()(iaddiu(2, 0, 0x40))(lower("xgkick", 0, 0, 2))(lower("xtop", 0, 3, 0))(
                      lower("xitop", 0, 4, 0))
                      .nop(E)
                      .nop()
                      .words,
         .calls = std::vector<VuCallbackCall>{{false, xtop_code, 0x123},
                                              {true, xgkick_code, 0x40},
                                              {false, xitop_code, 0x45}}},
    };
    for (const LowerCase& c : cases)
        run_case(c);
}

// The upper word's bits: I written after the upper op, the stop codes in the order D, T, E.
TEST(VuLower, ThePairsOwnBits) {
    const std::uint32_t vaddi_x = upper(0x22, x, 1, 0, 0); // addi.x vf1, vf0, I
    const LowerCase cases[] = {
        {.name = "the upper op of an I pair reads I from before the pair",
         .words = Pairs()(bits(5.0f), vaddi_x | I)(lower_nop, vaddi_x).nop(E).nop().words,
         .vf_before = {{1, {9, 9, 9, 9}}},
         .vf_bits_after = {{1, {bits(5.0f), bits(9), bits(9), bits(9)}}}},
    };
    for (const LowerCase& c : cases)
        run_case(c);
    // The table row above ends with 5 in vf1.x whatever its first pair computed, because the
    // second pair overwrites it. Here D stops the program after the first pair, so the lane still
    // holds what was read from the old I, 0.
    LowerCase first{.name = "the first pair alone sees the old I",
                    .words = Pairs()(bits(5.0f), vaddi_x | I | D).nop(E).nop().words,
                    .vf_before = {{1, {9, 9, 9, 9}}}};
    first.vf_bits_after = {{1, {f0, bits(9), bits(9), bits(9)}}};
    run_case(first);
}

// Each clip shifts the 24-bit clip flag value up by 6 bits and puts its judgement in the low 6.
// The result becomes visible 4 cycles after the clip, so the pairs between a clip and its reader
// are part of what is tested.
TEST(VuLower, ClipFlags) {
    // clip.xyz vf1, vf2w: x > +w sets bit 0, y < -w bit 3.
    const std::uint32_t clip = upper_special(7, 3, xyzw & ~1u, 1, 2);
    // With w = 1 as the limit, x = 5 is above it and sets bit 0, and y = -5 is below -1 and sets
    // bit 3, so the judgement is 9.
    const std::vector<Lanes> judged = {{1, {5, -5, 0, 0}}, {2, {0, 0, 0, 1}}};
    // After fcset 0x41 the clip leaves 0x41 << 6 | 9 = 0x1049, of which fcget takes the low 12
    // bits, 0x049. fcand, fceq and fcor write 1 or 0 to vi1: any common bit, all 24 bits equal, or
    // all 24 bits set after the or, so 0xF0F0F0 with 0x0F0F0E falls one bit short. The ring
    // counter row starts 5 below 2^31. In the unequal row vi1 holds 7 before, which proves that
    // the 0 was written.
    const LowerCase cases[] = {
        {.name = "fcset then clip shifts the set value up",
         .words = Pairs()(lower("fcset", 0, 0, 0, 0) | 0x000041)(lower_nop, clip)(lower_nop)
                      .nop()
                      .nop()
                      .nop()(lower("fcget", 0, 3, 0))
                      .nop(E)
                      .nop()
                      .words,
         .vf_before = judged,
         .vi_after = {{3, (0x41 << 6 | 9) & 0xFFF}}},
        {.name = "fcand at cycle 3 after a clip sees the older value",
         .words =
             Pairs()(lower_nop, clip)(lower_nop)(lower_nop)(lower("fcand", 0, 0, 0) | 9).nop(E).nop().words,
         .vf_before = judged,
         .vi_after = {{1, 0}}},
        {.name = "fcand at cycle 4 after a clip sees it",
         .words = Pairs()(lower_nop, clip)(lower_nop)(lower_nop)(lower_nop)(lower("fcand", 0, 0, 0) | 9)
                      .nop(E)
                      .nop()
                      .words,
         .vf_before = judged,
         .vi_after = {{1, 1}}},
        {.name = "a clip value stays visible when the ring counter passes 2^31",
         .words = Pairs()(lower_nop, clip)(
                      lower_nop)(lower_nop)(lower_nop)(lower_nop)(lower_nop)(lower("fcand", 0, 0, 0) | 9)
                      .nop(E)
                      .nop()
                      .words,
         .vf_before = judged,
         .counter_before = 0x7FFFFFFB,
         .vi_after = {{1, 1}}},
        {.name = "fceq compares 24 bits",
         .words = Pairs()(lower("fcset", 0, 0, 0) | 0xABCDEF)(lower("fceq", 0, 0, 0) | 0xABCDEF)
                      .nop(E)
                      .nop()
                      .words,
         .vi_after = {{1, 1}}},
        {.name = "fceq unequal",
         .words = Pairs()(lower("fcset", 0, 0, 0) | 0xABCDEF)(lower("fceq", 0, 0, 0) | 0xABCDEE)
                      .nop(E)
                      .nop()
                      .words,
         .vi_before = {{1, 7}},
         .vi_after = {{1, 0}}},
        {.name = "fcor fills 24 bits",
         .words = Pairs()(lower("fcset", 0, 0, 0) | 0xF0F0F0)(lower("fcor", 0, 0, 0) | 0x0F0F0F)
                      .nop(E)
                      .nop()
                      .words,
         .vi_after = {{1, 1}}},
        {.name = "fcor with a gap",
         .words = Pairs()(lower("fcset", 0, 0, 0) | 0xF0F0F0)(lower("fcor", 0, 0, 0) | 0x0F0F0E)
                      .nop(E)
                      .nop()
                      .words,
         .vi_after = {{1, 0}}},
        {.name = "fcget takes the last two judgements",
         .words = Pairs()(lower("fcset", 0, 0, 0) | 0xABCDEF)(lower("fcget", 0, 5, 0)).nop(E).nop().words,
         .vi_after = {{5, 0xDEF}}},
    };
    for (const LowerCase& c : cases)
        run_case(c);
}

} // namespace
