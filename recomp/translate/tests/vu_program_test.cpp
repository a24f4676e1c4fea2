// A small EE program in COP2 macro mode, with the integer and branch instructions around it, run
// through the bench: the registers, memory and flags it leaves.
#include "recomp/translate/tests/vu_cases.h"
#include "recomp/translate/tests/vu_transform_program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qor {
namespace {

using namespace vu_test;

TEST(VuProgramTest, TransformsVerticesAndReadsTheFlags) {
    auto program = bench::translate_snippet(transform_program);
    ASSERT_TRUE(program->rejected.empty());
    EXPECT_TRUE(program->translator->stop_reasons().empty());
    bench::CodeLookup code = program->jit();

    GuestMachine m;
    m.load(program->program);
    const float second[4] = {0, 0, 0, 1};
    std::memcpy(m.ram.data() + transform_vertex + 16, second, 16);
    constexpr std::uint32_t output = 0x00200100;
    m.set_gpr(4, transform_vertex);
    m.set_gpr(5, transform_matrix);
    m.set_gpr(6, 2);
    m.set_gpr(7, output);
    bench::RunResult result = m.run(0x00100000, code);
    EXPECT_EQ(result.pc, 0u);

    // (2 + 10, -24 + 20, 6 + 30, 4) and (10, 20, 30, 4), divided by w = 4, in 12.4 fixed point.
    std::int32_t stored[8];
    std::memcpy(stored, m.ram.data() + output, sizeof stored);
    EXPECT_EQ(std::vector<std::int32_t>(stored, stored + 8),
              (std::vector<std::int32_t>{48, -16, 144, 64, 40, 80, 120, 64}));
    EXPECT_EQ(vf(m, 6), floats(2.5f, 5, 7.5f, 4));
    EXPECT_EQ(m.word(layout.q), bits(0.25f));
    // The first vertex lies beyond +w in x and z (y is on the boundary), the second in x, y and z; the
    // older judgement sits six bits up.
    EXPECT_EQ(m.gpr(2), (0x11u << 6) | 0x15);
    EXPECT_EQ(m.gpr(3), 0u) << "the MAC flag of the last vmulq: nothing zero or negative";
    EXPECT_EQ(m.gpr(5), (std::uint64_t{bits(5.0f)} << 32) | bits(2.5f));
    EXPECT_EQ(m.gpr_hi(5), (std::uint64_t{bits(4.0f)} << 32) | bits(7.5f));
    EXPECT_EQ(m.gpr(6), 0u);
    EXPECT_EQ(m.gpr(7), output + 32);
}

} // namespace
} // namespace qor
