// MAC, status and clip flags: their values, the rings that hold them, when EE readers see them, the
// wrap of the cycle counter, and the VU1 form in which nothing is pending.
#include "recomp/translate/tests/emitter_code.h"
#include "recomp/translate/tests/vu_cases.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace qor {
namespace {

using namespace vu_test;

struct MacCase {
    const char* text;
    Lanes fs; // vf2
    Lanes ft; // vf3
    std::uint32_t expected;
};

TEST(VuMacFlagTest, ZeroAndSignBitsOfTheLanesInDest) {
    const MacCase cases[] = {
        // (0.0, -2.0, 5.0, -1.0) under xy: zero x and sign y.
        {"vadd.xy $vf1, $vf2, $vf3", floats(1, -1, 2, -1), floats(-1, -1, 3, 0), 0x48},
        // -0.0 is zero and negative, a NaN is not zero, its sign bit counts.
        {"vaddx.xyzw $vf1, $vf2, $vf0x", {minus_zero, plus_nan, minus_nan, one}, {}, 0xA8},
        {"vsub.xyzw $vf1, $vf2, $vf2", {}, {}, 0x0F},
        {"vmul.w $vf1, $vf2, $vf3", floats(1, 1, 1, 3), floats(1, 1, 1, -1), 0x10},
        {"vmulax.xz $ACC, $vf2, $vf3x", floats(0, 1, -1, 0), floats(2, 0, 0, 0), 0x28},
        // A result flushed to zero keeps its sign.
        {"vmul.x $vf1, $vf2, $vf3", floats(-1e-30f, 0, 0, 0), floats(1e-10f, 0, 0, 0), 0x88},
        // vopmsub reports x, y and z whatever its dest; its w lane is 0.0 but outside.
        {"vopmsub.xyz $vf1, $vf2, $vf3", splat(one), splat(one), 0xE0},
    };
    std::vector<std::string> bodies;
    for (const MacCase& c : cases)
        bodies.push_back(fmt::format("{}\n cfc2 $2, $vi17", c.text));
    Snippets snippets(bodies);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        GuestMachine& m = snippets.machine();
        set_vf(m, 2, cases[i].fs);
        set_vf(m, 3, cases[i].ft);
        snippets.run(i, m);
        EXPECT_EQ(m.gpr(2), cases[i].expected);
        EXPECT_EQ(m.word(layout.mac_flag), cases[i].expected);
    }
}

// The zero bits of vsub x, x under a mask are the mask itself.
std::string zero_result_under(unsigned dest) {
    std::string lanes;
    for (unsigned bit = 0; bit < 4; ++bit)
        if (dest & (8 >> bit))
            lanes += "xyzw"[bit];
    return fmt::format("vsub.{} $vf1, $vf2, $vf2\n", lanes);
}

TEST(VuMacFlagTest, ABlockWritesItsLastEightValuesOnceAndTheReaderSeesTheNewest) {
    std::string ten;
    for (unsigned dest = 1; dest <= 10; ++dest)
        ten += zero_result_under(dest);
    Snippets snippets({ten + "cfc2 $2, $vi17", "vsub.xy $vf1, $vf2, $vf2\n vsub.w $vf1, $vf2, $vf2"});

    GuestMachine& m = snippets.machine();
    snippets.run(0, m);
    EXPECT_EQ(m.gpr(2), 10u);
    EXPECT_EQ(ring_head(m, FlagRing::mac), 2u);
    for (unsigned slot = 0; slot < 8; ++slot) {
        // Values 3 to 8 in slots 2 to 7, then 9 and 10 wrapped into slots 0 and 1.
        EXPECT_EQ(ring_value(m, FlagRing::mac, slot), slot >= 2 ? slot + 1 : slot + 9) << slot;
        EXPECT_EQ(ring_time(m, FlagRing::mac, slot), 4) << slot;
    }
    // The status flag ORs every MAC value into the newest status value.
    EXPECT_EQ(newest(m, FlagRing::status), 15u);

    // A head of 7 wraps to 0; status values build on the ring's newest entry.
    GuestMachine& n = snippets.machine();
    n.set_word(ring_base(FlagRing::mac), 7);
    n.set_word(ring_base(FlagRing::status), 1);
    set_ring_entry(n, FlagRing::status, 0, 0x100, 0);
    snippets.run(1, n);
    EXPECT_EQ(ring_head(n, FlagRing::mac), 1u);
    EXPECT_EQ(ring_value(n, FlagRing::mac, 7), 0x0Cu);
    EXPECT_EQ(ring_value(n, FlagRing::mac, 0), 0x01u);
    EXPECT_EQ(ring_head(n, FlagRing::status), 3u);
    EXPECT_EQ(ring_value(n, FlagRing::status, 1), 0x10Cu);
    EXPECT_EQ(ring_value(n, FlagRing::status, 2), 0x10Du);
    EXPECT_EQ(n.word(layout.mac_flag), 0u) << "only a reader resolves the word";
}

struct ClipCase {
    Lanes fs; // vf2; its w lane plays no part
    std::uint32_t w;
    std::uint32_t previous;
    std::uint32_t expected;
};

TEST(VuClipFlagTest, JudgementBitsAboveThePreviousValue) {
    const ClipCase cases[] = {
        {floats(2, -2, 0.5f, 100), one, 0, 0x09},
        {floats(-3, 3, -3, 0), bits(-1.0f), 0, 0x26}, // |w|
        {floats(1, -1, 0, 0), one, 0, 0x00},          // on the boundary is inside
        {{plus_nan, minus_nan, plus_inf, 0}, one, 0, 0x10},
        {splat(one), plus_nan, 0, 0x00},
        {floats(0.5f, 0, 0, 0), plus_zero, 0, 0x01},
        {floats(2, 0, 0, 0), one, 0x3F, 0xFC1},
        {floats(0, 0, 0, 0), one, 0xFFFFFF, 0x3FFFFFC0}, // older judgements stay above bit 23
    };
    Snippets snippets({"vclipw.xyz $vf2, $vf3w\n cfc2 $2, $vi18", "vclipw.xyz $vf2, $vf0w\n cfc2 $2, $vi18",
                       "vclipw.xyz $vf2, $vf3w\n vclipw.xyz $vf4, $vf3w\n cfc2 $2, $vi18"});
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(fmt::format("{:08X} with w {:08X} after {:X}", fmt::join(c.fs, " "), c.w, c.previous));
        GuestMachine& m = snippets.machine();
        m.set_word(ring_base(FlagRing::clip), 1);
        set_ring_entry(m, FlagRing::clip, 0, c.previous, 0);
        set_vf(m, 2, c.fs);
        set_vf(m, 3, {0, 0, 0, c.w});
        snippets.run(0, m);
        EXPECT_EQ(m.gpr(2), static_cast<std::uint64_t>(static_cast<std::int32_t>(c.expected)));
        EXPECT_EQ(m.word(layout.clip_flag), c.expected);
        EXPECT_EQ(ring_value(m, FlagRing::clip, 1), c.expected);
    }

    // VF0's w is 1.0.
    GuestMachine& m = snippets.machine();
    set_vf(m, 2, floats(2, -0.5f, -1.5f, 0));
    snippets.run(1, m);
    EXPECT_EQ(m.gpr(2), 0x21u);

    // The second judgement builds on the first, still pending in the block.
    GuestMachine& n = snippets.machine();
    n.set_word(ring_base(FlagRing::clip), 1);
    set_ring_entry(n, FlagRing::clip, 0, 0x02, 0);
    set_vf(n, 2, floats(2, 0, 0, 0));
    set_vf(n, 3, floats(0, 0, 0, 1));
    set_vf(n, 4, floats(0, 0, -2, 0));
    snippets.run(2, n);
    EXPECT_EQ(n.gpr(2), ((0x02u << 6 | 0x01) << 6) | 0x20);
    EXPECT_EQ(ring_head(n, FlagRing::clip), 3u);
}

TEST(VuClipFlagTest, WritingTheClipRegisterFillsTheRing) {
    Snippets snippets({"vsub.w $vf1, $vf2, $vf2\n ctc2 $4, $vi18\n cfc2 $2, $vi18\n vclipw.xyz $vf2, $vf3w\n"
                       " cfc2 $3, $vi18"});
    GuestMachine& m = snippets.machine();
    m.set_gpr(4, 0xFFFFFFFFC1234567);
    set_vf(m, 2, floats(-2, 0, 0, 0));
    set_vf(m, 3, floats(0, 0, 0, 1));
    snippets.run(0, m);
    EXPECT_EQ(m.gpr(2), 0x234567u);
    EXPECT_EQ(m.gpr(3), (0x234567u << 6) | 0x02);
    for (unsigned slot = 1; slot < 8; ++slot) {
        EXPECT_EQ(ring_value(m, FlagRing::clip, slot), 0x234567u) << slot;
        EXPECT_EQ(ring_time(m, FlagRing::clip, slot), 0) << slot;
    }
    EXPECT_EQ(ring_head(m, FlagRing::clip), 1u) << "the fill keeps the head; the judgement took slot 0";
    EXPECT_EQ(ring_value(m, FlagRing::mac, 0), 0x01u) << "pending MAC values are written first";
}

TEST(VuFlagRingTest, BlocksWriteTheirFlagsBeforeTheyEnd) {
    auto program = bench::translate_snippet(R"(
        vsub.w $vf1, $vf2, $vf2      # 00
        bne $4, $0, target           # 04
        vnop                         # 08
        vsub.z $vf1, $vf2, $vf2      # 0C  re-entry place
    target:
        cfc2 $2, $vi17               # 10  a leader: the block before it ends here
        vsub.y $vf1, $vf2, $vf2      # 14
        tlbwi                        # 18  a stop
        jr $31
        vnop
    )");
    bench::CodeLookup code = program->jit();
    struct Entry {
        const char* what;
        std::uint32_t pc;
        std::uint64_t r4;
        std::uint32_t seen;      // by cfc2
        std::uint32_t ring_head; // after the stop
    };
    const Entry entries[] = {
        {"branch taken: written before the branch", 0x00100000, 1, 0x01, 2},
        {"branch not taken: both blocks wrote theirs", 0x00100000, 0, 0x02, 3},
        {"entered after the branch: written at the leader", 0x0010000C, 0, 0x02, 2},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.what);
        GuestMachine m;
        m.set_gpr(4, e.r4);
        m.run(e.pc, code);
        EXPECT_EQ(m.pc(), 0x00100018u);
        EXPECT_EQ(m.gpr(2), e.seen);
        EXPECT_EQ(m.word(layout.mac_flag), e.seen);
        EXPECT_EQ(ring_head(m, FlagRing::mac), e.ring_head) << "the stop wrote the pending value";
        EXPECT_EQ(newest(m, FlagRing::mac), 0x04u);
    }
}

struct WrapCase {
    const char* what;
    std::uint32_t counter;
    std::uint32_t head;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries; // value, time, from slot 0
    std::uint32_t expected;
};

// The readers compare times by their distance from now, so the ring stays right when the 32-bit
// counter passes 2^31 and when it passes 0.
TEST(VuFlagRingTest, VisibilityHoldsAcrossTheCounterWrap) {
    const WrapCase cases[] = {
        {"an entry written before the counter passed 2^31", 0x7FFFFFFE, 1, {{0x55, 0x7FFFFFF0}}, 0x55},
        {"a newer entry not yet visible", 0x7FFFFFFE, 2, {{0x55, 0x7FFFFFF0}, {0x66, 0x80000010}}, 0x55},
        {"an entry written before the counter passed 0",
         0xFFFFFFFE,
         2,
         {{0x44, 0xFFFFFFF8}, {0x66, 0x10}},
         0x44},
    };
    Snippets snippets({"cfc2 $2, $vi18\n cfc2 $3, $vi17", "vsub.w $vf1, $vf2, $vf2\n cfc2 $2, $vi17"});
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.what);
        GuestMachine& m = snippets.machine();
        m.set_word(layout.ring_counter, c.counter);
        for (FlagRing ring : {FlagRing::clip, FlagRing::mac}) {
            m.set_word(ring_base(ring), c.head);
            // The slots never written hold times far in the future.
            for (unsigned slot = 0; slot < 8; ++slot)
                set_ring_entry(m, ring, slot, 0x99, c.counter + 0x40000000);
            for (unsigned slot = 0; slot < c.entries.size(); ++slot)
                set_ring_entry(m, ring, slot, c.entries[slot].first, c.entries[slot].second);
        }
        m.set_word(layout.clip_flag, 0x11);
        m.set_word(layout.mac_flag, 0x11);
        snippets.run(0, m);
        EXPECT_EQ(m.gpr(2), c.expected);
        EXPECT_EQ(m.gpr(3), c.expected);
    }

    // A value produced just before the wrap becomes visible just after it.
    GuestMachine& m = snippets.machine();
    m.set_word(layout.ring_counter, 0x7FFFFFFD);
    snippets.run(1, m);
    EXPECT_EQ(m.gpr(2), 0x01u);
    EXPECT_EQ(static_cast<std::uint32_t>(ring_time(m, FlagRing::mac, 0)), 0x80000001u);
}

// The VU1 form, emitted directly: no MAC or status flags, clip values written into the ring at once
// with the pair's cycle, and Q timed by it.
TEST(VuFlagRingTest, Vu1FormWritesClipValuesAtOnceAndComputesNoMacFlags) {
    constexpr VuForm vu1_form{false, false, 3};
    bench::EmitterCode code;
    std::uint32_t pair = code.add([&](GuestEmitter& e) {
        EXPECT_TRUE(emit_vector_op(e, decode(0x4BE31068), vu1_form)); // vadd.xyzw vf1, vf2, vf3
        EXPECT_TRUE(emit_vector_op(e, decode(0x4BC209FF), vu1_form)); // vclipw.xyz vf1, vf2w
        EXPECT_TRUE(emit_vector_op(e, decode(0x4BC209FF), vu1_form)); // the same again
        EXPECT_TRUE(emit_vector_op(e, decode(0x4A820BBC), vu1_form)); // vdiv Q, vf1x, vf2y
        EXPECT_FALSE(emit_vector_op(e, decode(0x4A000C3F), vu1_form)) << "vrxor R, vf1x has no translation";
        EXPECT_FALSE(emit_vector_op(e, decode(0x48448000), vu1_form)) << "cfc2 is no vector-unit operation";
    });
    std::uint32_t before = code.add([](GuestEmitter& e) { resolve_clip_at(e, 9); });
    std::uint32_t at = code.add([](GuestEmitter& e) { resolve_clip_at(e, 10); });
    code.compile();

    GuestMachine m;
    m.set_word(layout.ring_counter, 100);
    m.set_word(ring_base(FlagRing::clip), 7);
    set_ring_entry(m, FlagRing::clip, 6, 0x01, 0);
    set_vf(m, 2, floats(1, 1, 1, 1));
    set_vf(m, 3, floats(1, 1, 1, 1));
    m.call(code.function(pair));
    EXPECT_EQ(vf(m, 1), splat(bits(2.0f)));
    EXPECT_EQ(ring_head(m, FlagRing::mac), 0u);
    EXPECT_EQ(ring_head(m, FlagRing::status), 0u);
    EXPECT_EQ(ring_value(m, FlagRing::mac, 0), 0u);
    // x, y and z of (2, 2, 2) lie above w = 1.0; each judgement is written at once, the second built on
    // the first; the head wraps from 7 to 1.
    EXPECT_EQ(ring_head(m, FlagRing::clip), 1u);
    EXPECT_EQ(ring_value(m, FlagRing::clip, 7), (0x01u << 6) | 0x15);
    EXPECT_EQ(ring_value(m, FlagRing::clip, 0), (((0x01u << 6) | 0x15) << 6) | 0x15);
    EXPECT_EQ(ring_time(m, FlagRing::clip, 0), 100 + 3 + 4);
    EXPECT_EQ(m.word(layout.q_pipeline), 100u + 3 + 7);
    EXPECT_EQ(m.word(layout.q_pipeline + 4), bits(2.0f));

    m.set_word(layout.ring_counter, 97);
    m.call(code.function(before));
    EXPECT_EQ(m.word(layout.clip_flag), 0x01u) << "not visible before its time";
    m.call(code.function(at));
    EXPECT_EQ(m.word(layout.clip_flag), ring_value(m, FlagRing::clip, 0));
}

} // namespace
} // namespace qor
