// A small EE program in COP2 macro mode, as games use it: a vertex through a matrix, the perspective
// divide, the conversion to fixed point, the clip judgement and the flags read back.
#include "recomp/tests/vu_cases.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qor {
namespace {

using namespace vu_test;

// Register 4 points at the data: matrix at 0, vertex at 64, result at 80. The clip judgement comes
// before the divide because it needs the undivided coordinates: x is 12 against w = 4 there, but 3
// afterwards and no longer outside.
const char* const transform_program = R"(
        lqc2 $vf1, 0($4)                  # the matrix, column by column
        lqc2 $vf2, 16($4)
        lqc2 $vf3, 32($4)
        lqc2 $vf4, 48($4)
        lqc2 $vf5, 64($4)                 # the vertex
        vmulax.xyzw $ACC, $vf1, $vf5x
        vmadday.xyzw $ACC, $vf2, $vf5y
        vmaddaz.xyzw $ACC, $vf3, $vf5z
        vmaddw.xyzw $vf6, $vf4, $vf5w
        vclipw.xyz $vf6, $vf6w
        vdiv $Q, $vf0w, $vf6w
        vwaitq
        vmulq.xyz $vf6, $vf6, $Q
        vftoi4.xyzw $vf7, $vf6
        sqc2 $vf7, 80($4)
        cfc2 $2, $vi18
        cfc2 $3, $vi17
        qmfc2 $5, $vf6
        jr $31
        vnop

        .data
        .float 2, 0, 0, 0
        .float 0, 2, 0, 0
        .float 0, 0, 2, 0
        .float 10, 20, 30, 4
        .float 1, -12, 3, 1
)";

TEST(VuProgramTest, TransformsAVertexAndReadsTheFlags) {
    auto program = bench::translate_snippet(transform_program);
    ASSERT_TRUE(program->rejected.empty());
    EXPECT_TRUE(program->translator->stop_reasons().empty());
    bench::CodeLookup code = program->jit();

    GuestMachine m;
    m.load(program->program);
    m.set_gpr(4, 0x00200000);
    bench::RunResult result = m.run(0x00100000, code);
    // The test leaves register 31 unset, so the final jr goes to address 0 and ends the run there.
    EXPECT_EQ(result.pc, 0u);

    // (2 + 10, -24 + 20, 6 + 30, 4), divided by w = 4.
    EXPECT_EQ(vf(m, 6), floats(3, -1, 9, 4));
    EXPECT_EQ(m.word(layout.q), bits(0.25f));
    std::int32_t stored[4];
    std::memcpy(stored, m.ram.data() + 0x200050, 16);
    // vftoi4 keeps four fraction bits, so each value is multiplied by 16: 3 becomes 48 and -1
    // becomes -16. The w of 4 was left out of the divide and becomes 64.
    EXPECT_EQ(stored[0], 48);
    EXPECT_EQ(stored[1], -16);
    EXPECT_EQ(stored[2], 144);
    EXPECT_EQ(stored[3], 64);
    // Bit 0 is +x and bit 4 is +z. y = -4 equals -w, which doesn't count as beyond it.
    EXPECT_EQ(m.gpr(2), 0x11u) << "x and z beyond +w, y on the boundary";
    EXPECT_EQ(m.gpr(3), 0x40u) << "the MAC flag of vmulq: y negative";
    // qmfc2 moves all 128 bits: x and y fill the low half, z and w the high half, the earlier
    // element in the lower word.
    EXPECT_EQ(m.gpr(5), (std::uint64_t{bits(-1.0f)} << 32) | bits(3.0f));
    EXPECT_EQ(m.gpr_hi(5), (std::uint64_t{bits(4.0f)} << 32) | bits(9.0f));
}

} // namespace
} // namespace qor
