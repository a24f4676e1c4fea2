// The COP2 macro operations of EE code through the test bench: the clamp table of the arithmetic family
// and its shortcuts, the lane order of max and min, the conversions, the Q unit, the integer
// operations, the transfers, and VF0 and VI0.
#include "recomp/translate/tests/vu_cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/ranges.h>
#include <string_view>

namespace qor {
namespace {

using namespace vu_test;

// Checks single vector-unit operations, as translated and compiled for the host, against exact
// result bits. Most tests hold a table whose rows carry an instruction text, inputs and expected
// output; the texts become one Snippets set, and row i runs snippet i, so table and set must keep
// the same order. Inputs are written to the context after it is cleared, and results are read from
// the destination register, ACC, the Q pipeline words or guest RAM. Tests that chain several runs
// keep one machine so that state carries over, and those that vary the translation options build a
// program for each setting.
constexpr std::uint32_t filler = 0xDEADBEEF; // what a destination holds before the operation

// One row per member of the arithmetic family. The fs probe feeds +infinity in fs.x, the second probe
// +infinity in the second operand (ft.x, broadcast from x, I or Q); the other inputs are 1.0 and ACC is
// 0.0. A clamped infinity enters as +Fmax.
struct ClampCase {
    // Also decides how the row is judged: the test reads the destination and the sign of the
    // result from this text.
    const char* text;
    bool fs_clamped;
    bool second_clamped;
};

// Five operations, each with an fd and an ACC destination and four kinds of second operand, make
// 40 rows. The flags differ between neighbouring forms, as with vaddq and vaddi, so a row can't be
// derived from the one beside it.
const ClampCase clamp_cases[] = {
    {"vadd.xyzw $vf1, $vf2, $vf3", true, false},    {"vaddx.xyzw $vf1, $vf2, $vf3x", true, false},
    {"vaddq.xyzw $vf1, $vf2, $Q", true, false},     {"vaddi.xyzw $vf1, $vf2, $I", false, false},
    {"vadda.xyzw $ACC, $vf2, $vf3", false, false},  {"vaddax.xyzw $ACC, $vf2, $vf3x", false, false},
    {"vaddaq.xyzw $ACC, $vf2, $Q", false, false},   {"vaddai.xyzw $ACC, $vf2, $I", false, false},
    {"vsub.xyzw $vf1, $vf2, $vf3", true, true},     {"vsubx.xyzw $vf1, $vf2, $vf3x", true, true},
    {"vsubq.xyzw $vf1, $vf2, $Q", true, true},      {"vsubi.xyzw $vf1, $vf2, $I", true, true},
    {"vsuba.xyzw $ACC, $vf2, $vf3", false, false},  {"vsubax.xyzw $ACC, $vf2, $vf3x", false, false},
    {"vsubaq.xyzw $ACC, $vf2, $Q", false, false},   {"vsubai.xyzw $ACC, $vf2, $I", false, false},
    {"vmul.xyzw $vf1, $vf2, $vf3", true, true},     {"vmulx.xyzw $vf1, $vf2, $vf3x", true, true},
    {"vmulq.xyzw $vf1, $vf2, $Q", true, true},      {"vmuli.xyzw $vf1, $vf2, $I", true, true},
    {"vmula.xyzw $ACC, $vf2, $vf3", true, false},   {"vmulax.xyzw $ACC, $vf2, $vf3x", true, false},
    {"vmulaq.xyzw $ACC, $vf2, $Q", true, false},    {"vmulai.xyzw $ACC, $vf2, $I", true, false},
    {"vmadd.xyzw $vf1, $vf2, $vf3", true, false},   {"vmaddx.xyzw $vf1, $vf2, $vf3x", true, true},
    {"vmaddq.xyzw $vf1, $vf2, $Q", true, true},     {"vmaddi.xyzw $vf1, $vf2, $I", true, true},
    {"vmadda.xyzw $ACC, $vf2, $vf3", true, true},   {"vmaddax.xyzw $ACC, $vf2, $vf3x", true, true},
    {"vmaddaq.xyzw $ACC, $vf2, $Q", true, true},    {"vmaddai.xyzw $ACC, $vf2, $I", true, true},
    {"vmsub.xyzw $vf1, $vf2, $vf3", false, false},  {"vmsubx.xyzw $vf1, $vf2, $vf3x", false, false},
    {"vmsubq.xyzw $vf1, $vf2, $Q", false, false},   {"vmsubi.xyzw $vf1, $vf2, $I", false, false},
    {"vmsuba.xyzw $ACC, $vf2, $vf3", false, false}, {"vmsubax.xyzw $ACC, $vf2, $vf3x", false, false},
    {"vmsubaq.xyzw $ACC, $vf2, $Q", false, false},  {"vmsubai.xyzw $ACC, $vf2, $I", false, false},
};

// Matches the literal "$ACC" in the instruction text, so a row has to spell the accumulator that
// way to have ACC checked instead of vf1.
bool writes_acc(std::string_view text) {
    return text.find("$ACC") != std::string_view::npos;
}

// Keeps the order of the table, which lets the tests use one index for both the case and its
// snippet.
template <typename Case> std::vector<std::string> texts_of(const Case& cases) {
    std::vector<std::string> texts;
    for (const auto& c : cases)
        texts.emplace_back(c.text);
    return texts;
}

// A machine of the set with fs in vf2, ft in vf3 and the filler in the destination vf1.
GuestMachine& machine_with(Snippets& snippets, const Lanes& fs, const Lanes& ft = {}) {
    // This call zeroes the context, so ACC, I, Q and the counter have to be set after machine_with
    // returns, not before.
    GuestMachine& m = snippets.machine();
    set_vf(m, 1, splat(filler));
    set_vf(m, 2, fs);
    set_vf(m, 3, ft);
    return m;
}

// Expected bits are computed from the row's two flags. For vsub with infinity in the second
// operand, 1.0 - Fmax rounds toward zero to 0xFF7FFFFE; for vmsub nothing is clamped, and 0.0 -
// infinity gives 0xFF800000.
TEST(VuArithmeticTest, EveryMemberClampsTheOperandsOfItsTableRow) {
    Snippets snippets(texts_of(clamp_cases));
    for (std::size_t i = 0; i < std::size(clamp_cases); ++i) {
        const ClampCase& c = clamp_cases[i];
        std::string_view text = c.text;
        // The prefixes also match the ACC forms vmsuba and vsuba. "vmsub" doesn't start with
        // "vsub", so the two are never both true.
        bool msub = text.starts_with("vmsub"), sub = text.starts_with("vsub");
        for (bool probe_second : {false, true}) {
            SCOPED_TRACE(
                fmt::format("{}, infinity in {}", c.text, probe_second ? "the second operand" : "fs"));
            GuestMachine& m = snippets.machine();
            // Infinity goes into lane x alone because only lane 0 of the result is checked; the
            // 1.0 in the other lanes keeps them ordinary.
            set_vf(m, 2, probe_second ? splat(one) : Lanes{plus_inf, one, one, one});
            set_vf(m, 3, probe_second ? Lanes{plus_inf, one, one, one} : splat(one));
            m.set_word(layout.i, probe_second ? plus_inf : one);
            m.set_word(layout.q, probe_second ? plus_inf : one);
            snippets.run(i, m);
            bool clamped = probe_second ? c.second_clamped : c.fs_clamped;
            // The result is negative when infinity is subtracted: in both probes for vmsub, where
            // the product is taken from ACC, but for vsub only when it is the second operand.
            bool negative = msub || (sub && probe_second);
            // Toward zero, Fmax - 1.0 is the value just below Fmax.
            std::uint32_t magnitude = clamped ? (sub ? plus_fmax - 1 : plus_fmax) : plus_inf;
            // The magnitudes have a clear sign bit, so setting the top bit negates them:
            // 0x7F800000 becomes 0xFF800000.
            std::uint32_t expected = magnitude | (negative ? 0x80000000 : 0);
            EXPECT_EQ((writes_acc(text) ? acc(m) : vf(m, 1))[0], expected);
        }
    }
}

struct ArithCase {
    const char* text;
    Lanes fs;
    Lanes ft;
    Lanes expected; // in fd (vf1) or ACC
    Lanes acc = splat(plus_zero);
    std::uint32_t i = one;
    std::uint32_t q = one;
};

// The accumulating rows can be checked by hand in lane x: vmadd gives 1 + 2 x 3 = 7, vmsubw gives
// 10 - 1 x 2 = 8, vmaddai gives 1 + 1 x 3 = 4, and vsubq gives 1 - 2.5 = -1.5. In the partial-dest
// rows the filler marks the lanes that must survive.
const ArithCase arith_cases[] = {
    // fs is clamped, ft is not: Fmax + -infinity.
    {"vadd.xyzw $vf1, $vf2, $vf3", splat(plus_inf), splat(minus_inf), splat(minus_inf)},
    // Both clamped: 0.0 x Fmax; the ACC form leaves ft as it is.
    {"vmul.xyzw $vf1, $vf2, $vf3", splat(plus_zero), splat(plus_inf), splat(plus_zero)},
    {"vmula.xyzw $ACC, $vf2, $vf3", splat(plus_zero), splat(plus_inf), splat(0xFFC00000)},
    {"vmula.xyzw $ACC, $vf2, $vf3", splat(plus_inf), splat(plus_zero), splat(plus_zero)},
    // x - x is +0.0 whatever x holds.
    {"vsub.xyzw $vf1, $vf2, $vf2", {plus_nan, minus_inf, plus_inf, minus_zero}, splat(one), splat(plus_zero)},
    // Adding VF0's x, y or z lane copies fs unclamped; its w lane is an ordinary add.
    {"vaddx.xyzw $vf1, $vf2, $vf0x",
     {minus_zero, plus_inf, minus_nan, bits(-1.0f)},
     splat(one),
     {minus_zero, plus_inf, minus_nan, bits(-1.0f)}},
    {"vaddz.xyzw $vf1, $vf2, $vf0z",
     {minus_zero, plus_inf, minus_nan, bits(-1.0f)},
     splat(one),
     {minus_zero, plus_inf, minus_nan, bits(-1.0f)}},
    {"vaddw.xyzw $vf1, $vf2, $vf0w",
     {minus_zero, plus_inf, bits(1.0f), bits(-1.0f)},
     splat(one),
     {one, plus_fmax, bits(2.0f), plus_zero}},
    // The runtime's mode: round toward zero (1 + 3 * 2^-25 would round up to nearest), results and
    // inputs below the normal range count as zero.
    {"vadd.xyzw $vf1, $vf2, $vf3", splat(one), splat(0x33C00000), splat(one)},
    {"vmul.xyzw $vf1, $vf2, $vf3",
     floats(1e-30f, -1e-30f, 2.0f, 3.0f),
     floats(1e-10f, 1e-10f, 0.5f, 1.0f / 3),
     {plus_zero, minus_zero, one, one}},
    {"vadd.xyzw $vf1, $vf2, $vf3",
     {plus_denormal, minus_denormal, one, one},
     splat(plus_zero),
     {plus_zero, plus_zero, one, one}},
    // The accumulating forms, and I and Q as the second operand.
    {"vmadd.xyzw $vf1, $vf2, $vf3", splat(bits(2.0f)), splat(bits(3.0f)), floats(7, 8, 9, 10),
     floats(1, 2, 3, 4)},
    {"vmsubw.xyzw $vf1, $vf2, $vf3w", floats(1, 2, 3, 4), floats(9, 9, 9, 2), floats(8, 6, 4, 2),
     splat(bits(10.0f))},
    {"vmaddai.xyzw $ACC, $vf2, $I", floats(1, 2, 3, 4), splat(one), floats(4, 7, 10, 13), splat(one),
     bits(3.0f)},
    {"vsubq.xyzw $vf1, $vf2, $Q", floats(1, 2, 3, 4), splat(one), floats(-1.5f, -0.5f, 0.5f, 1.5f),
     splat(plus_zero), one, bits(2.5f)},
    // Only the lanes of dest change.
    {"vadd.xz $vf1, $vf2, $vf3",
     floats(1, 2, 3, 4),
     floats(1, 2, 3, 4),
     {bits(2.0f), filler, bits(6.0f), filler}},
    {"vmulaw.yw $ACC, $vf2, $vf3w",
     floats(1, 2, 3, 4),
     floats(0, 0, 0, 2),
     {filler, bits(4.0f), filler, bits(8.0f)},
     splat(filler)},
};

TEST(VuArithmeticTest, ShortcutsModeAndEdgeCases) {
    Snippets snippets(texts_of(arith_cases));
    for (std::size_t i = 0; i < std::size(arith_cases); ++i) {
        const ArithCase& c = arith_cases[i];
        // The index is part of the trace because some rows share the same text and differ only in
        // their inputs.
        SCOPED_TRACE(fmt::format("case {}: {}", i, c.text));
        GuestMachine& m = machine_with(snippets, c.fs, c.ft);
        set_acc(m, c.acc);
        m.set_word(layout.i, c.i);
        m.set_word(layout.q, c.q);
        snippets.run(i, m);
        // Whole registers are compared as bits, so a changed lane outside dest or a zero of the
        // wrong sign fails the row.
        EXPECT_EQ(writes_acc(c.text) ? acc(m) : vf(m, 1), c.expected);
    }
}

// The two halves of a cross product. ACC takes (fs.y x ft.z, fs.z x ft.x, fs.x x ft.y) = (2 x 7, 3
// x 5, 1 x 6) = (14, 15, 6); vopmsub subtracts the same products from ACC.
TEST(VuArithmeticTest, OuterProductPair) {
    Snippets snippets({"vopmula.xyz $ACC, $vf2, $vf3", "vopmsub.xyz $vf1, $vf2, $vf3"});
    // One machine serves the three runs, so vf2 and vf3 keep their values from the first run to
    // the second.
    GuestMachine m;
    set_vf(m, 1, splat(filler));
    set_vf(m, 2, floats(1, 2, 3, 4));
    set_vf(m, 3, floats(5, 6, 7, 8));
    set_acc(m, {filler, filler, filler, filler});
    snippets.run(0, m);
    EXPECT_EQ(acc(m), (Lanes{bits(14.0f), bits(15.0f), bits(6.0f), filler})) << "ACC.w stays";
    // ACC is replaced so the second half is tested by itself: 20 - 14, 20 - 15 and 20 - 6 give 6,
    // 5 and 14. The 99 in w must not reach fd.w, which keeps the filler.
    set_acc(m, floats(20, 20, 20, 99));
    snippets.run(1, m);
    EXPECT_EQ(vf(m, 1), (Lanes{bits(6.0f), bits(5.0f), bits(14.0f), filler})) << "fd.w stays";
    // 6, 5 and 14 are neither zero nor negative, so the newest MAC value has no bit set.
    EXPECT_EQ(newest(m, FlagRing::mac), 0u);

    // Neither clamps: infinity times 0.0 is a NaN.
    set_vf(m, 2, splat(plus_inf));
    // Had infinity been clamped to Fmax, the product would be 0.0 instead of a NaN.
    set_vf(m, 3, splat(plus_zero));
    snippets.run(0, m);
    EXPECT_EQ(acc(m)[0], 0xFFC00000u);
}

// Special values in the order of their lane keys; values of one group share a key.
const std::vector<std::vector<std::uint32_t>> key_order = {
    {0xFFFFFFFF},    {minus_nan},   {0xFF800001},     {minus_inf},
    {minus_fmax},    {bits(-1.0f)}, {minus_denormal}, {minus_zero, plus_zero},
    {plus_denormal}, {one},         {plus_fmax},      {plus_inf},
    {0x7F800001},    {plus_nan},    {0x7FFFFFFF},
};

// Compares each pair of special values in both operand orders. The 16 values make 256 pairs,
// packed four to a run, which gives 64 runs for each operation.
TEST(VuMaxMinTest, LaneKeysOrderSpecialValuesAndTiesTakeTheSecondOperand) {
    Snippets snippets({"vmax.xyzw $vf1, $vf2, $vf3", "vmini.xyzw $vf1, $vf2, $vf3"});
    // The rank is the index of the value's group in key_order, so -0.0 and +0.0 get the same rank
    // and count as a tie.
    std::vector<std::pair<std::uint32_t, std::size_t>> values; // bits, rank
    for (std::size_t rank = 0; rank < key_order.size(); ++rank)
        for (std::uint32_t value : key_order[rank])
            values.emplace_back(value, rank);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // Both indices cover the full list, so each value also meets itself and each unequal pair
    // appears in both orders; the tie rule needs the swapped order to be visible.
    for (std::size_t a = 0; a < values.size(); ++a)
        for (std::size_t b = 0; b < values.size(); ++b)
            pairs.emplace_back(a, b);
    for (bool max : {true, false}) {
        for (std::size_t first = 0; first < pairs.size(); first += 4) {
            GuestMachine& m = snippets.machine();
            Lanes fs{}, ft{}, expected{};
            for (std::size_t lane = 0; lane < 4; ++lane) {
                // The index is held at the last pair, so a list whose length isn't a multiple of
                // four would fill its last run by repeating that pair instead of reading past the
                // end.
                auto [a, b] = pairs[std::min(first + lane, pairs.size() - 1)];
                fs[lane] = values[a].first;
                ft[lane] = values[b].first;
                // The comparison is strict in both directions, so equal ranks pick ft: vmax of
                // -0.0 and +0.0 gives +0.0, and with the operands swapped it gives -0.0.
                bool take_fs =
                    max ? values[a].second > values[b].second : values[b].second > values[a].second;
                expected[lane] = take_fs ? fs[lane] : ft[lane];
            }
            set_vf(m, 2, fs);
            set_vf(m, 3, ft);
            // Snippet 0 is vmax and snippet 1 is vmini, in the order of the set above.
            snippets.run(max ? 0 : 1, m);
            EXPECT_EQ(vf(m, 1), expected)
                << (max ? "vmax " : "vmini ")
                << fmt::format("{:08X}, {:08X}", fmt::join(fs, " "), fmt::join(ft, " "));
            // The head was 0 after the reset, so any MAC value written by the operation would have
            // moved it.
            EXPECT_EQ(ring_head(m, FlagRing::mac), 0u) << "no flags";
        }
    }
}

struct MaxMinFormCase {
    const char* text;
    Lanes fs;
    Lanes ft;
    std::uint32_t i;
    Lanes expected;
};

// Shows that the shorter forms follow the same lane order. In the vmaxw row ft.w is 2.0: it beats
// 1.0 and -0.0, loses to 5.0, and loses to the positive NaN, which ranks above numbers. In the
// vmaxi row -0.0 ties with I, so I's +0.0 is taken.
TEST(VuMaxMinTest, BroadcastAndIForms) {
    const MaxMinFormCase cases[] = {
        {"vmaxw.xyzw $vf1, $vf2, $vf3w",
         {one, bits(5.0f), minus_zero, plus_nan},
         floats(9, 9, 9, 2),
         0,
         {bits(2.0f), bits(5.0f), bits(2.0f), plus_nan}},
        {"vmaxi.xyzw $vf1, $vf2, $I",
         {minus_zero, bits(-1.0f), one, minus_nan},
         {},
         plus_zero,
         {plus_zero, plus_zero, one, plus_zero}},
        {"vminiy.xyzw $vf1, $vf2, $vf3y",
         {minus_nan, plus_zero, minus_inf, one},
         {0, minus_inf, 0, 0},
         0,
         {minus_nan, minus_inf, minus_inf, minus_inf}},
        {"vminii.xz $vf1, $vf2, $I", floats(2, 0, 0.5f, 0), {}, one, {one, filler, bits(0.5f), filler}},
    };
    Snippets snippets(texts_of(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        GuestMachine& m = machine_with(snippets, cases[i].fs, cases[i].ft);
        m.set_word(layout.i, cases[i].i);
        snippets.run(i, m);
        EXPECT_EQ(vf(m, 1), cases[i].expected);
    }
}

// One value in every lane of vf2; the result in vf1, which held the filler.
struct UnaryCase {
    const char* text;
    std::uint32_t input;
    std::uint32_t expected;
};

// The digit in the name is the number of fraction bits: vitof4 turns 16 into 1.0, and vftoi12
// turns 0.5 into 0.5 x 4096 = 2048. Values that don't fit saturate by their sign bit, NaNs
// included. The limit is exact: 0x4EFFFFFF still converts, to 0x7FFFFF80, while 0x4F000000 is 2^31
// and becomes 0x7FFFFFFF.
TEST(VuConversionTest, ExactValuesAndSaturationBySign) {
    const UnaryCase cases[] = {
        {"vitof0.xyzw $vf1, $vf2", 1, one},
        {"vitof0.xyzw $vf1, $vf2", 0xFFFFFFFF, bits(-1.0f)},
        {"vitof0.xyzw $vf1, $vf2", 0x7FFFFFFF, 0x4EFFFFFF}, // rounded toward zero
        {"vitof0.xyzw $vf1, $vf2", 0x80000000, 0xCF000000},
        {"vitof0.xyzw $vf1, $vf2", 16777217, 0x4B800000},
        {"vitof4.xyzw $vf1, $vf2", 16, one},
        {"vitof4.xyzw $vf1, $vf2", 1, bits(0.0625f)},
        {"vitof4.xyzw $vf1, $vf2", static_cast<std::uint32_t>(-8), bits(-0.5f)},
        {"vitof12.xyzw $vf1, $vf2", 4096, one},
        {"vitof12.xyzw $vf1, $vf2", 0x7FFFFFFF, 0x48FFFFFF},
        {"vitof15.xyzw $vf1, $vf2", 32768, one},
        {"vitof15.xyzw $vf1, $vf2", 0xFFFFFFFF, 0xB8000000},
        {"vftoi0.xyzw $vf1, $vf2", bits(1.5f), 1},
        {"vftoi0.xyzw $vf1, $vf2", bits(-1.5f), 0xFFFFFFFF},
        {"vftoi0.xyzw $vf1, $vf2", bits(0.99f), 0},
        {"vftoi0.xyzw $vf1, $vf2", bits(-0.99f), 0},
        {"vftoi0.xyzw $vf1, $vf2", plus_denormal, 0},
        {"vftoi0.xyzw $vf1, $vf2", 0x4EFFFFFF, 0x7FFFFF80},
        {"vftoi0.xyzw $vf1, $vf2", 0x4F000000, 0x7FFFFFFF},
        {"vftoi0.xyzw $vf1, $vf2", bits(3.0e9f), 0x7FFFFFFF},
        {"vftoi0.xyzw $vf1, $vf2", plus_inf, 0x7FFFFFFF},
        {"vftoi0.xyzw $vf1, $vf2", plus_nan, 0x7FFFFFFF},
        {"vftoi0.xyzw $vf1, $vf2", 0xCF000000, 0x80000000},
        {"vftoi0.xyzw $vf1, $vf2", 0xCF000001, 0x80000000},
        {"vftoi0.xyzw $vf1, $vf2", bits(-3.0e9f), 0x80000000},
        {"vftoi0.xyzw $vf1, $vf2", minus_inf, 0x80000000},
        {"vftoi0.xyzw $vf1, $vf2", minus_nan, 0x80000000},
        {"vftoi4.xyzw $vf1, $vf2", one, 16},
        {"vftoi4.xyzw $vf1, $vf2", bits(-0.5f), 0xFFFFFFF8},
        {"vftoi4.xyzw $vf1, $vf2", 0x4D000000, 0x7FFFFFFF}, // 2^27 x 16 = 2^31
        {"vftoi4.xyzw $vf1, $vf2", 0xCD000000, 0x80000000},
        {"vftoi4.xyzw $vf1, $vf2", plus_fmax, 0x7FFFFFFF},
        {"vftoi12.xyzw $vf1, $vf2", bits(0.5f), 2048},
        {"vftoi15.xyzw $vf1, $vf2", one, 32768},
        {"vftoi15.xyzw $vf1, $vf2", bits(-1.0f), 0xFFFF8000},
        {"vftoi15.xyzw $vf1, $vf2", 0x47800000, 0x7FFFFFFF},
    };
    Snippets snippets(texts_of(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(fmt::format("{} of {:08X}", cases[i].text, cases[i].input));
        GuestMachine& m = snippets.machine();
        // The same input fills the four lanes and the whole result is compared, so a lane
        // converted differently from the others is caught.
        set_vf(m, 2, splat(cases[i].input));
        snippets.run(i, m);
        EXPECT_EQ(vf(m, 1), splat(cases[i].expected));
        EXPECT_EQ(ring_head(m, FlagRing::mac), 0u) << "no flags";
    }
}

struct MoveCase {
    const char* text;
    Lanes fs; // in vf2
    // Needed because the in-place rotate writes vf2, while the other rows write vf1.
    unsigned result_register;
    Lanes expected;
};

// vmr32 moves each lane down by one and x into w: (1, 2, 3, 4) becomes (2, 3, 4, 1). With fd equal
// to fs, writing x first would destroy the 1 that w still needs, which is why that row uses a
// scratch word.
TEST(VuMoveTest, AbsMoveAndRotate) {
    const Lanes fs = floats(1, 2, 3, 4);
    const MoveCase cases[] = {
        {"vabs.xyzw $vf1, $vf2",
         {minus_zero, minus_nan, minus_inf, bits(-2.0f)},
         1,
         {plus_zero, plus_nan, plus_inf, bits(2.0f)}},
        {"vftoi0.xz $vf1, $vf2", fs, 1, {1, filler, 3, filler}},
        {"vmove.xz $vf1, $vf2", fs, 1, {fs[0], filler, fs[2], filler}},
        {"vmr32.xyzw $vf1, $vf2", fs, 1, {fs[1], fs[2], fs[3], fs[0]}},
        {"vmr32.yw $vf1, $vf2", fs, 1, {filler, fs[2], filler, fs[0]}},
        {"vmr32.xyzw $vf2, $vf2", fs, 2, {fs[1], fs[2], fs[3], fs[0]}},
    };
    Snippets snippets(texts_of(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        GuestMachine& m = machine_with(snippets, cases[i].fs);
        // The filler shows whether the scratch word was touched. The check below names the
        // in-place row by its index, 5, so adding or moving rows means changing that number too.
        m.set_word(layout.vu_scratch, filler);
        snippets.run(i, m);
        EXPECT_EQ(vf(m, cases[i].result_register), cases[i].expected);
        // The rotate into its own source keeps fs.x in the scratch word first.
        EXPECT_EQ(m.word(layout.vu_scratch), i == 5 ? fs[0] : filler);
    }
}

// The result is what the operation leaves in the pipeline, not in Q, and the latency is counted
// from the cycle counter's value at the start of the snippet.
struct QCase {
    const char* text;
    Lanes fs; // in vf2
    Lanes ft; // in vf3
    std::uint32_t result;
    std::uint32_t by_zero;
    std::int32_t latency;
};

// A divisor of zero, or a denormal that counts as zero, gives Fmax with the sign of the quotient
// and sets the divide flag; 1.0 / -0.0 gives -Fmax. The roots use the magnitude, so -4 has root 2
// and vrsqrt of 3 and -4 gives 3 / 2 = 1.5. An infinite dividend passes through with the flag
// clear.
TEST(VuQUnitTest, ResultsWaitInThePipelineWithTheirReadyTime) {
    const Lanes none{};
    const QCase cases[] = {
        {"vdiv $Q, $vf2x, $vf3x", splat(one), splat(minus_zero), minus_fmax, 1, 7},
        {"vdiv $Q, $vf2x, $vf3x", splat(one), splat(plus_denormal), plus_fmax, 1, 7},
        {"vdiv $Q, $vf2x, $vf3x", splat(bits(-1.0f)), splat(plus_denormal), minus_fmax, 1, 7},
        {"vdiv $Q, $vf2x, $vf3x", splat(plus_zero), splat(plus_zero), plus_fmax, 1, 7},
        {"vdiv $Q, $vf2x, $vf3x", splat(plus_inf), splat(bits(2.0f)), plus_inf, 0, 7},
        {"vdiv $Q, $vf2x, $vf3x", splat(one), splat(bits(3.0f)), 0x3EAAAAAA, 0, 7}, // toward zero
        {"vdiv $Q, $vf2z, $vf3w", floats(0, 0, 6, 0), floats(0, 0, 0, 3), bits(2.0f), 0, 7},
        {"vsqrt $Q, $vf3y", none, floats(0, -4, 0, 0), bits(2.0f), 0, 7},
        {"vsqrt $Q, $vf3x", none, splat(plus_zero), plus_zero, 0, 7},
        {"vsqrt $Q, $vf3x", none, splat(plus_denormal), plus_zero, 0, 7},
        {"vrsqrt $Q, $vf2x, $vf3x", splat(bits(2.0f)), splat(bits(16.0f)), bits(0.5f), 0, 13},
        {"vrsqrt $Q, $vf2w, $vf3z", floats(0, 0, 0, 3), floats(0, 0, -4, 0), bits(1.5f), 0, 13},
        {"vrsqrt $Q, $vf2x, $vf3x", splat(bits(-2.0f)), splat(plus_zero), minus_fmax, 1, 13},
    };
    Snippets snippets(texts_of(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(fmt::format("case {}: {}", i, cases[i].text));
        GuestMachine& m = machine_with(snippets, cases[i].fs, cases[i].ft);
        // A value no row produces, so a write to Q before vwaitq would show.
        m.set_word(layout.q, filler);
        // A nonzero start proves that the ready time is relative to the counter: 107 for vdiv and
        // vsqrt, 113 for vrsqrt.
        m.set_word(layout.ring_counter, 100);
        snippets.run(i, m);
        EXPECT_EQ(m.word(layout.q), filler) << "Q waits for vwaitq";
        // The pipeline is two words, the ready time first and the waiting result at +4.
        EXPECT_EQ(m.word(layout.q_pipeline + 4), cases[i].result);
        EXPECT_EQ(static_cast<std::int32_t>(m.word(layout.q_pipeline)), 100 + cases[i].latency);
        EXPECT_EQ(m.word(layout.q_divide_flag), cases[i].by_zero);
    }
}

TEST(VuQUnitTest, QChangesOnlyAtWaitqOrAWriteOfQ) {
    Snippets snippets({
        // vf1 sees the old Q, vf5 the quotient.
        "vdiv $Q, $vf2x, $vf3x\n vmulq.xyzw $vf1, $vf4, $Q\n vwaitq\n vmulq.xyzw $vf5, $vf4, $Q",
        // A second DIV replaces the pending result.
        "vdiv $Q, $vf2x, $vf3x\n vdiv $Q, $vf2y, $vf3y\n vwaitq",
        // A write of Q replaces it too.
        "vdiv $Q, $vf2x, $vf3x\n ctc2 $4, $vi22\n vwaitq",
    });
    // The runs share this machine on purpose: Q and the operands carry over from one snippet to
    // the next.
    GuestMachine m;
    set_vf(m, 2, floats(6, 8, 0, 0));
    set_vf(m, 3, floats(2, 2, 0, 0));
    set_vf(m, 4, splat(one));
    // The old Q must differ from the quotient 6 / 2 = 3, or the two vmulq results couldn't tell
    // which Q they read.
    m.set_word(layout.q, bits(5.0f));
    snippets.run(0, m);
    EXPECT_EQ(vf(m, 1), splat(bits(5.0f)));
    EXPECT_EQ(vf(m, 5), splat(bits(3.0f)));
    EXPECT_EQ(m.word(layout.q), bits(3.0f));
    EXPECT_EQ(m.word(layout.q_pipeline), 0u) << "vwaitq clears the ready time";

    // The first division would give 3.0 and the second gives 8 / 2 = 4.0, so 4.0 in Q means the
    // later one won.
    snippets.run(1, m);
    EXPECT_EQ(m.word(layout.q), bits(4.0f));

    // The low word is 7.0. If ctc2 left the division pending, the following vwaitq would put 3.0
    // over it.
    m.set_gpr(4, 0xFFFFFFFF40E00000);
    snippets.run(2, m);
    EXPECT_EQ(m.word(layout.q), bits(7.0f));
}

struct IntegerCase {
    const char* text;
    std::uint32_t vi2, vi3;
    unsigned result_register;
    std::uint32_t expected;
};

// Results keep their full 32 bits instead of being cut to 16: 0xFFFF + 1 is stored as 0x10000, and
// 0 - 1 as 0xFFFFFFFF. The .word row names register 18, which is 2 modulo 16, so it adds 5 and 6.
TEST(VuIntegerTest, ResultsAreStoredUnmasked) {
    const IntegerCase cases[] = {
        {"viadd $vi1, $vi2, $vi3", 0xFFFF, 1, 1, 0x10000},
        {"visub $vi1, $vi2, $vi3", 0, 1, 1, 0xFFFFFFFF},
        {"viand $vi1, $vi2, $vi3", 0x0001F0F0, 0x000110FF, 1, 0x000110F0},
        {"vior $vi1, $vi2, $vi3", 0x0001F0F0, 0x0000000F, 1, 0x0001F0FF},
        {"viaddi $vi1, $vi2, -3", 2, 0, 1, 0xFFFFFFFF},
        {"viaddi $vi1, $vi2, 15", 0xFFFF, 0, 1, 0x1000E},
        {"viadd $vi2, $vi2, $vi2", 0x7FFF, 0, 2, 0xFFFE},
        {".word 0x4A039070 # viadd vi1, vi18, vi3: register numbers count modulo 16", 5, 6, 1, 11},
        {"vmtir $vi1, $vf2y", 0, 0, 1, bits(-2.0f)},
    };
    Snippets snippets(texts_of(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        GuestMachine& m = snippets.machine();
        // The filler makes an operation that fails to write vi1 visible.
        set_vi(m, 1, filler);
        set_vi(m, 2, cases[i].vi2);
        set_vi(m, 3, cases[i].vi3);
        set_vf(m, 2, floats(1, -2, 3, 4));
        snippets.run(i, m);
        EXPECT_EQ(vi(m, cases[i].result_register), cases[i].expected);
    }
}

// Only the low 16 bits count: 0x00018000 gives 0xFFFF8000 from bit 15, and 0xFFFF7FFF gives
// 0x00007FFF although its upper half is set. Lane z lies outside dest and keeps the filler.
TEST(VuIntegerTest, MfirSignExtendsTheLowHalfword) {
    Snippets snippets({"vmfir.xyw $vf1, $vi2"});
    for (auto [value, expected] :
         {std::pair{0x00018000u, 0xFFFF8000u}, std::pair{0xFFFF7FFFu, 0x00007FFFu}}) {
        GuestMachine& m = snippets.machine();
        set_vf(m, 1, splat(filler));
        set_vi(m, 2, value);
        snippets.run(0, m);
        EXPECT_EQ(vf(m, 1), (Lanes{expected, expected, filler, expected}));
    }
}

TEST(VuTransferTest, QuadwordsBetweenGprsMemoryAndVfRegisters) {
    // The offsets are unaligned on purpose: 0x200013 and 0x20001F both round down to 0x200010.
    // Each snippet also moves VF0, to show what happens to its slot.
    Snippets snippets({"qmfc2 $2, $vf1\n qmfc2 $3, $vf0", "qmtc2 $2, $vf1\n qmtc2 $2, $vf0",
                       "lqc2 $vf1, 0x13($4)\n lqc2 $vf0, 0($4)",
                       "sqc2 $vf1, 0x1F($4)\n sqc2 $vf0, 0x20($4)"});
    const Lanes pattern{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF};
    const Lanes vf0_slot{0x01010101, 0x02020202, 0x03030303, 0x04040404};
    // Rebuilds registers and the 64 bytes at 0x200000 before each run. The RAM has to be refilled
    // by hand because machine() clears only the context. The returned pointer names the same
    // machine each time.
    auto fresh = [&] {
        GuestMachine* m = &snippets.machine();
        set_vf(*m, 0, vf0_slot);
        set_vf(*m, 1, pattern);
        m->set_gpr(2, 0x0706050403020100, 0x0F0E0D0C0B0A0908);
        m->set_gpr(4, 0x00200000);
        for (std::uint32_t i = 0; i < 0x40; ++i)
            m->ram[0x200000 + i] = static_cast<std::uint8_t>(0xA0 + i);
        return m;
    };

    auto m = fresh();
    snippets.run(0, *m);
    // Lane x is the low word of the low doubleword and lane w the high word of the high one.
    EXPECT_EQ(m->gpr(2), 0x4455667700112233u);
    EXPECT_EQ(m->gpr_hi(2), 0xCCDDEEFF8899AABBu);
    EXPECT_EQ(m->gpr(3), 0x0202020201010101u) << "qmfc2 copies VF0's slot as it is";
    EXPECT_EQ(m->gpr_hi(3), 0x0404040403030303u);

    m = fresh();
    snippets.run(1, *m);
    EXPECT_EQ(vf(*m, 1), (Lanes{0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C}));
    EXPECT_EQ(vf(*m, 0), vf0_slot);

    m = fresh();
    snippets.run(2, *m);
    EXPECT_EQ(vf(*m, 1), (Lanes{0xB3B2B1B0, 0xB7B6B5B4, 0xBBBAB9B8, 0xBFBEBDBC})) << "aligned down to 16";
    EXPECT_EQ(vf(*m, 0), vf0_slot);

    m = fresh();
    snippets.run(3, *m);
    Lanes stored, stored_vf0;
    // Copying the raw bytes into lanes reads them in host order, so this comparison relies on a
    // little-endian host, with x at the lowest address.
    std::memcpy(stored.data(), m->ram.data() + 0x200010, 16);
    std::memcpy(stored_vf0.data(), m->ram.data() + 0x200020, 16);
    EXPECT_EQ(stored, pattern);
    EXPECT_EQ(stored_vf0, vf0_slot) << "sqc2 stores VF0's slot as it is";
}

// The first snippet reads control registers and the second writes them, each run on a machine of
// its own so the written values can't disturb the reads.
TEST(VuTransferTest, ControlRegistersByNumber) {
    Snippets snippets({"cfc2 $2, $vi5\n cfc2 $3, $vi6\n cfc2 $5, $vi0\n cfc2 $6, $vi20\n cfc2 $7, $vi21\n"
                       " cfc2 $8, $vi22\n cfc2 $9, $vi27\n cfc2 $10, $vi31",
                       "ctc2 $4, $vi3\n ctc2 $4, $vi0\n ctc2 $4, $vi17\n ctc2 $4, $vi20\n ctc2 $4, $vi21\n"
                       " ctc2 $4, $vi22\n ctc2 $4, $vi27"});
    GuestMachine m;
    set_vi(m, 0, filler); // VI0 reads 0 whatever its slot holds
    set_vi(m, 5, 0x0001FFFF);
    set_vi(m, 6, 0x00008000);
    m.set_word(layout.r, 0x80000001);
    m.set_word(layout.i, bits(-2.0f));
    m.set_word(layout.q, one);
    // The destinations start nonzero, so a read that yields 0 is told apart from one that wrote
    // nothing, and the upper halves can be seen to stay.
    for (unsigned n : {2, 3, 5, 6, 7, 8, 9, 10})
        m.set_gpr(n, 0x1111111111111111, 0x2222222222222222);
    snippets.run(0, m);
    EXPECT_EQ(m.gpr(2), 0xFFFFu) << "16 bits, then sign-extended from 32";
    // 0x8000 stays positive: the register is widened from 16 bits with zeros, so bit 31 is clear
    // when the word is sign-extended.
    EXPECT_EQ(m.gpr(3), 0x8000u);
    EXPECT_EQ(m.gpr(5), 0u);
    EXPECT_EQ(m.gpr(6), 0xFFFFFFFF80000001u);
    EXPECT_EQ(m.gpr(7), 0xFFFFFFFFC0000000u);
    EXPECT_EQ(m.gpr(8), std::uint64_t{one});
    EXPECT_EQ(m.gpr(9), 0u);
    EXPECT_EQ(m.gpr(10), 0u);
    for (unsigned n : {2, 3, 5, 6, 7, 8, 9, 10})
        EXPECT_EQ(m.gpr_hi(n), 0x2222222222222222u) << "the high doubleword stays";

    GuestMachine w;
    w.set_gpr(4, 0xFFFFFFFF89ABCDEF);
    w.set_word(layout.mac_flag, 0x12);
    // Stands for a division still pending; the write of Q has to clear this time, or a later
    // vwaitq could bring back the older result.
    w.set_word(layout.q_pipeline, 55);
    snippets.run(1, w);
    EXPECT_EQ(vi(w, 3), 0xCDEFu);
    EXPECT_EQ(vi(w, 0), 0u);
    EXPECT_EQ(w.word(layout.mac_flag), 0x12u) << "the MAC flag is read-only";
    // R keeps the low 23 bits of the word: 0x89ABCDEF & 0x7FFFFF is 0x2BCDEF.
    EXPECT_EQ(w.word(layout.r), 0x2BCDEFu);
    EXPECT_EQ(w.word(layout.i), 0x89ABCDEFu);
    EXPECT_EQ(w.word(layout.q), 0x89ABCDEFu);
    EXPECT_EQ(w.word(layout.q_pipeline), 0u);
    // The written value goes into the pipeline's result word as well as Q, so the two agree after
    // the write.
    EXPECT_EQ(w.word(layout.q_pipeline + 4), 0x89ABCDEFu);
}

// The outcome depends on the register number and, for some registers, on the system_ops option:
// reading register 27 is translated in the test above but stops here with the option off, while 17
// and 18 need no option.
TEST(VuTransferTest, ControlRegistersWithoutTranslationStop) {
    struct Case {
        const char* text;
        bool system_ops;
        bool stops;
    };
    const Case cases[] = {
        {"cfc2 $2, $vi16", true, true},   {"cfc2 $2, $vi19", true, true},   {"cfc2 $2, $vi23", true, true},
        {"cfc2 $2, $vi26", true, true},   {"cfc2 $2, $vi30", true, true},   {"ctc2 $2, $vi16", true, true},
        {"cfc2 $2, $vi27", false, true},  {"ctc2 $2, $vi31", false, true},  {"cfc2 $2, $vi28", true, false},
        {"cfc2 $2, $vi17", false, false}, {"ctc2 $2, $vi18", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bench::TranslateOptions options;
        options.system_ops = c.system_ops;
        // Translated directly, one program per row, because the options differ and because
        // Snippets would fail on a rejected instruction. Nothing is run; the translator's record
        // is enough.
        auto program = bench::translate_snippet(fmt::format("vnop\n {}\n jr $31\n vnop", c.text), options);
        // The first four characters are the mnemonic, cfc2 or ctc2, under which the translator
        // files its stop reasons.
        std::string mnemonic(std::string_view(c.text).substr(0, 4));
        EXPECT_EQ(program->translator->stop_reasons().contains(mnemonic), c.stops);
    }
}

TEST(VuRegisterZeroTest, WritesToVf0AndVi0AreDroppedWhileFlagsStillUpdate) {
    // The snippets cover, in order, flags from an operation whose result is dropped, other writers
    // of VF0, writers of VI0, and reads of both zero registers.
    Snippets snippets({
        "vaddx.xyzw $vf0, $vf2, $vf0x\n cfc2 $2, $vi17",
        "vmax.xyzw $vf0, $vf2, $vf2\n vitof0.xyzw $vf0, $vf2\n vftoi4.xyzw $vf0, $vf2\n vabs.xyzw $vf0, "
        "$vf2\n"
        " vmove.xyzw $vf0, $vf2\n vmr32.xyzw $vf0, $vf2\n vmfir.xyzw $vf0, $vi2\n vopmsub.xyz $vf0, $vf2, "
        "$vf2\n"
        " qmtc2 $2, $vf0\n lqc2 $vf0, 0($0)",
        "viadd $vi0, $vi2, $vi2\n viaddi $vi0, $vi2, 1\n vmtir $vi0, $vf2x\n ctc2 $2, $vi0",
        // VF0 reads (0, 0, 0, 1) and VI0 reads 0, whatever their slots hold.
        "vadd.xyzw $vf1, $vf0, $vf0\n viadd $vi1, $vi0, $vi0",
    });
    const Lanes vf0_slot{0x01010101, 0x02020202, 0x03030303, 0x04040404};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        GuestMachine& m = snippets.machine();
        // The slots are given contents that differ from the architectural values, so both a stray
        // write and a read that takes the slot instead of the constant are caught.
        set_vf(m, 0, vf0_slot);
        set_vi(m, 0, 0x1234);
        set_vf(m, 2, {minus_zero, bits(3.0f), bits(-1.0f), plus_zero});
        set_vi(m, 2, 7);
        m.set_gpr(2, 0x5555555555555555, 0x6666666666666666);
        snippets.run(i, m);
        EXPECT_EQ(vf(m, 0), vf0_slot);
        EXPECT_EQ(vi(m, 0), 0x1234u);
        // The sums are (+0.0, 3.0, -1.0, +0.0): zero in x and w gives 0x08 and 0x01, the sign of z
        // gives 0x20, together 0x29. A copied -0.0 in x would add 0x80.
        if (i == 0) {
            // Not the copy shortcut (fd is VF0): -0.0 + 0.0 is +0.0, so x reports zero but no sign.
            EXPECT_EQ(m.gpr(2), 0x29u);
        }
        // VF0 + VF0 doubles the 1.0 in w, and VI0 + VI0 stays 0, although the slots hold other
        // numbers.
        if (i == 3) {
            EXPECT_EQ(vf(m, 1), (Lanes{plus_zero, plus_zero, plus_zero, bits(2.0f)}));
            EXPECT_EQ(vi(m, 1), 0u);
        }
    }
}

// Constants that reach an operation through the context (here set by li, qmtc2 and ctc2 in the same
// function) still give the result of the runtime's mode, not LLVM's folding in round-to-nearest.
TEST(VuRuntimeModeTest, ConstantOperandsGiveTheRuntimeModeResult) {
    // The arithmetic uses lane w of VF0 as its 1.0, which leaves the constant loaded by li as the
    // other operand. qmtc2 puts the low word of the register in lane x, which is why vf2 and vf5
    // are read there.
    const char* source = R"(
        li $8, 0x33C00000
        ctc2 $8, $vi21
        vaddi.w $vf1, $vf0, $I         # 1 + 3 * 2^-25, toward zero: 1.0
        li $8, 0x7FFFFFFF
        qmtc2 $8, $vf2
        vitof0.x $vf3, $vf2            # toward zero: 0x4EFFFFFF
        li $8, 1
        ctc2 $8, $vi21
        vmuli.w $vf4, $vf0, $I         # 1.0 x a denormal: 0.0
        li $8, 0x40400000
        qmtc2 $8, $vf5
        vdiv $Q, $vf0w, $vf5x          # 1 / 3, toward zero: 0x3EAAAAAA
        vwaitq
        jr $31
        vnop
    )";
    // The second pass is a control: with the guard off the same source gives different bits, which
    // shows that the constants do reach the operations and that the first pass tests the guard.
    for (bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "guarded" : "folded");
        bench::TranslateOptions options;
        options.opaque_float_operands = opaque;
        // The guard is chosen at translation, so each setting needs its own program and a fresh
        // machine.
        auto program = bench::translate_snippet(source, options);
        bench::CodeLookup code = program->jit();
        GuestMachine m;
        m.run(0x00100000, code);
        if (opaque) {
            // The added 3 * 2^-25 is three quarters of the step above 1.0, so rounding toward zero
            // drops it while rounding to nearest gives 0x3F800001.
            EXPECT_EQ(vf(m, 1)[3], one);
            EXPECT_EQ(vf(m, 3)[0], 0x4EFFFFFFu);
            EXPECT_EQ(vf(m, 4)[3], plus_zero);
            EXPECT_EQ(m.word(layout.q), 0x3EAAAAAAu);
        } else {
            // Without the guard the operands above are real constants, folded to nearest.
            EXPECT_EQ(vf(m, 1)[3], 0x3F800001u);
            EXPECT_EQ(m.word(layout.q), 0x3EAAAAABu);
        }
    }
}

} // namespace
} // namespace qor
