// Multiply and divide through the test bench: the two HI/LO pipelines, the accumulating and
// three-operand forms, the console's fixed results for division by zero and overflow, and the moves.
#include "recomp/translate/tests/guest_bench.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

using bench::GuestMachine;
using bench::translate_snippet;

// Guest address at which run_cases looks up the translated snippet.
constexpr std::uint32_t base = 0x00100000;

// The HI, LO, HI1 and LO1 doublewords in this order, which the initializers below depend on:
// pipeline 0 first, then pipeline 1.
struct HiLo {
    std::uint64_t hi, lo, hi1, lo1;
    bool operator==(const HiLo&) const = default;
};

// The state before a case unless the row gives its own. All four values differ, so a register that
// should be untouched can be told from one written with its neighbour's value.
constexpr HiLo before{0x1111111111111111, 0x2222222222222222, 0x3333333333333333, 0x4444444444444444};
constexpr std::uint64_t rd_before = 0x5555555555555555;
constexpr std::uint64_t rd_high = 0x6666666666666666;

// A row that leaves out rd expects $3 to keep rd_before, which is how the forms without a
// destination are checked.
struct Case {
    const char* insn; // $4 and $5 are the operands, $3 the destination
    std::uint64_t a, b;
    HiLo after;
    std::uint64_t rd = rd_before;
    HiLo start = before;
};

HiLo hi_lo(const GuestMachine& m) {
    return {m.dword(package_layout.hi), m.dword(package_layout.lo), m.dword(package_layout.hi1),
            m.dword(package_layout.lo1)};
}

// Translates, compiles and calls one snippet per row, then compares the whole HI/LO state, so a
// write to the other pipeline fails as well as a wrong product.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with {:016X}, {:016X}", c.insn, c.a, c.b));
        // jr returns to the bench, and sync fills its delay slot without touching the registers
        // under test.
        auto program = translate_snippet(fmt::format("{}\n jr $31\n sync", c.insn));
        // A stop would leave the starting state in place, which some rows would accept as the
        // result, so this check is fatal and ends the list.
        ASSERT_TRUE(program->translator->stop_reasons().empty());
        bench::CodeLookup code = program->jit();
        GuestMachine m;
        m.set_gpr(3, rd_before, rd_high);
        // The operands' high doublewords get nonzero patterns, so a translation that reads them
        // gives a wrong result.
        m.set_gpr(4, c.a, 0xAAAAAAAAAAAAAAAA);
        m.set_gpr(5, c.b, 0xBBBBBBBBBBBBBBBB);
        m.set_dword(package_layout.hi, c.start.hi);
        m.set_dword(package_layout.lo, c.start.lo);
        m.set_dword(package_layout.hi1, c.start.hi1);
        m.set_dword(package_layout.lo1, c.start.lo1);
        m.call(code.find(base));
        EXPECT_EQ(hi_lo(m), c.after) << fmt::format("HI {:016X} LO {:016X} HI1 {:016X} LO1 {:016X}",
                                                    m.dword(package_layout.hi), m.dword(package_layout.lo),
                                                    m.dword(package_layout.hi1), m.dword(package_layout.lo1));
        EXPECT_EQ(m.gpr(3), c.rd) << fmt::format("{:016X}", m.gpr(3));
        EXPECT_EQ(m.gpr_hi(3), rd_high) << "the high doubleword of rd never changes";
    }
}

constexpr std::uint64_t min32 = 0xFFFFFFFF80000000; // INT32_MIN as a register holds it
constexpr std::uint64_t minus1 = 0xFFFFFFFFFFFFFFFF;

TEST(MulDivTest, Multiply) {
    const HiLo& s = before;
    // The 64-bit result is split into words and each is sign-extended, even for the unsigned
    // forms: 0xFFFFFFFF squared is 0xFFFFFFFE00000001, so HI becomes 0xFFFFFFFFFFFFFFFE. In the
    // first madd row 0xFFFFFFFF + 1 carries from LO into HI. The same operands separate madd from
    // maddu: -2 + 0xFFFFFFFF leaves HI 0, while 0x1FFFFFFFE + 0xFFFFFFFF leaves HI 2.
    run_cases({
        {"mult $3, $4, $5", min32, min32, {0x40000000, 0, s.hi1, s.lo1}, 0},
        {"mult $4, $5", min32, min32, {0x40000000, 0, s.hi1, s.lo1}},
        {"mult $3, $4, $5", 7, minus1, {minus1, 0xFFFFFFFFFFFFFFF9, s.hi1, s.lo1}, 0xFFFFFFFFFFFFFFF9},
        {"multu $3, $4, $5", minus1, minus1, {0xFFFFFFFFFFFFFFFE, 1, s.hi1, s.lo1}, 1},
        {"multu $3, $4, $5", 0x12345678'00010000, 0x00010000, {1, 0, s.hi1, s.lo1}, 0},
        // The accumulator is the low words of HI and LO as one 64-bit value.
        {"madd $3, $4, $5", 1, 1, {1, 0, s.hi1, s.lo1}, 0, {0, 0xFFFFFFFF, s.hi1, s.lo1}},
        {"madd $3, $4, $5", 2, 3, {0, 11, s.hi1, s.lo1}, 11, {0x12345678'00000000, 5, s.hi1, s.lo1}},
        {"madd $3, $4, $5",
         minus1,
         2,
         {0, 0xFFFFFFFFFFFFFFFD, s.hi1, s.lo1},
         0xFFFFFFFFFFFFFFFD,
         {0, 0xFFFFFFFF, s.hi1, s.lo1}},
        {"maddu $3, $4, $5",
         minus1,
         2,
         {2, 0xFFFFFFFFFFFFFFFD, s.hi1, s.lo1},
         0xFFFFFFFFFFFFFFFD,
         {0, 0xFFFFFFFF, s.hi1, s.lo1}},
        {"madd $4, $5", 3, 3, {0, 10, s.hi1, s.lo1}, rd_before, {0, 1, s.hi1, s.lo1}},
        // Pipeline 1 writes HI1 and LO1 only.
        {"mult1 $3, $4, $5", min32, min32, {s.hi, s.lo, 0x40000000, 0}, 0},
        {"multu1 $3, $4, $5", minus1, minus1, {s.hi, s.lo, 0xFFFFFFFFFFFFFFFE, 1}, 1},
        {"madd1 $3, $4, $5", 1, 1, {s.hi, s.lo, 1, 0}, 0, {s.hi, s.lo, 0, 0xFFFFFFFF}},
        {"maddu1 $3, $4, $5",
         minus1,
         2,
         {s.hi, s.lo, 2, 0xFFFFFFFFFFFFFFFD},
         0xFFFFFFFFFFFFFFFD,
         {s.hi, s.lo, 0, 0xFFFFFFFF}},
    });
}

TEST(MulDivTest, DivideGivesTheConsolesFixedResults) {
    const HiLo& s = before;
    // LO gets the quotient and HI the remainder, rounded toward zero: -7 / 2 is -3 with remainder
    // -1. Division by zero puts the dividend in HI, and LO becomes 1 for a negative signed
    // dividend and all ones otherwise. INT32_MIN / -1 gives INT32_MIN with remainder 0; a plain
    // host division must not be used for it, since that overflows. The second row shows that the
    // upper words are ignored: 9 / 2 is 4, remainder 1.
    run_cases({
        {"div $0, $4, $5", 0xFFFFFFFFFFFFFFF9, 2, {minus1, 0xFFFFFFFFFFFFFFFD, s.hi1, s.lo1}},
        {"div $0, $4, $5", 0x12345678'00000009, 0xFFFFFFFF'00000002, {1, 4, s.hi1, s.lo1}},
        {"div $0, $4, $5", 0xFFFFFFFFFFFFFFFB, 0, {0xFFFFFFFFFFFFFFFB, 1, s.hi1, s.lo1}},
        {"div $0, $4, $5", 0, 0, {0, minus1, s.hi1, s.lo1}},
        {"div $0, $4, $5", 7, 0, {7, minus1, s.hi1, s.lo1}},
        {"div $0, $4, $5", min32, minus1, {0, min32, s.hi1, s.lo1}},
        {"div $0, $4, $5", min32, 1, {0, min32, s.hi1, s.lo1}},
        {"divu $0, $4, $5", min32, 0, {min32, minus1, s.hi1, s.lo1}},
        {"divu $0, $4, $5", min32, minus1, {min32, 0, s.hi1, s.lo1}},
        {"divu $0, $4, $5", minus1, 0x10, {0xF, 0x0FFFFFFF, s.hi1, s.lo1}},
        {"divu $0, $4, $5", 7, 2, {1, 3, s.hi1, s.lo1}},
        {"div1 $0, $4, $5", 0xFFFFFFFFFFFFFFF9, 2, {s.hi, s.lo, minus1, 0xFFFFFFFFFFFFFFFD}},
        {"div1 $0, $4, $5", 0xFFFFFFFFFFFFFFFB, 0, {s.hi, s.lo, 0xFFFFFFFFFFFFFFFB, 1}},
        {"div1 $0, $4, $5", min32, minus1, {s.hi, s.lo, 0, min32}},
        {"divu1 $0, $4, $5", min32, 0, {s.hi, s.lo, min32, minus1}},
        {"divu1 $0, $4, $5", minus1, 0x10, {s.hi, s.lo, 0xF, 0x0FFFFFFF}},
    });
}

TEST(MulDivTest, MovesCopyWholeDoublewordsOfTheirOwnPipeline) {
    const HiLo& s = before;
    // The upper word is nonzero and bit 31 is set, so a move that copied 32 bits and sign-extended
    // them would give 0xFFFFFFFF89ABCDEF and fail.
    constexpr std::uint64_t v = 0x0123456789ABCDEF;
    run_cases({
        {"mfhi $3", 0, 0, s, s.hi},
        {"mflo $3", 0, 0, s, s.lo},
        {"mfhi1 $3", 0, 0, s, s.hi1},
        {"mflo1 $3", 0, 0, s, s.lo1},
        {"mfhi $0", 0, 0, s},
        {"mthi $4", v, 0, {v, s.lo, s.hi1, s.lo1}},
        {"mtlo $4", v, 0, {s.hi, v, s.hi1, s.lo1}},
        {"mthi1 $4", v, 0, {s.hi, s.lo, v, s.lo1}},
        {"mtlo1 $4", v, 0, {s.hi, s.lo, s.hi1, v}},
    });
}

} // namespace
} // namespace qor
