// The translated MMI instructions through the bench: the lane rules of each, the 128-bit moves from HI
// and LO, pmulth's four products, the shift-amount register and qfsrv against a host 128-bit shift,
// and the stop at an MMI instruction that has no translation.
#include "recomp/translate/tests/compiled_snippet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

namespace qor {
namespace {

using bench::compiled_instruction;
using bench::CompiledSnippet;
using bench::GuestMachine;
using bench::one_instruction;

// One 128-bit register value. lo holds bits 0-63 and comes first in an initializer, so {3, 4} has
// 3 in the low doubleword. Both halves default to zero, which makes Quad{} the value expected from
// r0.
struct Quad {
    std::uint64_t lo = 0, hi = 0;
    bool operator==(const Quad&) const = default;
};

// Prints hi before lo, so a failed comparison reads as one 32-digit number with the highest bit at
// the left, the reverse of the initializer order.
std::ostream& operator<<(std::ostream& out, const Quad& q) {
    return out << fmt::format("{:016X}:{:016X}", q.hi, q.lo);
}

// Word lanes w0 (bits 0-31) to w3.
constexpr Quad words(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
    // The odd words are widened before the shift because shifting a 32-bit value by 32 is
    // undefined. words(1, 2, 3, 4) gives lo = 0x0000000200000001 and hi = 0x0000000400000003.
    return {w0 | std::uint64_t{w1} << 32, w2 | std::uint64_t{w3} << 32};
}

Quad gpr(const GuestMachine& machine, unsigned n) {
    return {machine.gpr(n), machine.gpr_hi(n)};
}

// Stores a doubleword as two guest words, the low one at the lower offset. The tests use it for
// the HI and LO fields of the state, with offsets taken from package_layout.
void set_quad(GuestMachine& machine, std::uint32_t offset, std::uint64_t value) {
    machine.set_word(offset, static_cast<std::uint32_t>(value));
    machine.set_word(offset + 4, static_cast<std::uint32_t>(value >> 32));
}

// The inverse of set_quad: the word at offset + 4 becomes bits 32-63.
std::uint64_t quad_word(const GuestMachine& machine, std::uint32_t offset) {
    return machine.word(offset) | std::uint64_t{machine.word(offset + 4)} << 32;
}

// rs in GPR 4, rt in GPR 5, rd is GPR 6 (filled with a marker before each case).
TEST(MmiTest, LaneOperationsAndPermutations) {
    struct Case {
        const char* instruction;
        Quad rs, rt, expected;
        const char* what;
    };
    // Byte i of a holds i and byte i of b holds 0x10 + i, so all 32 bytes differ and a lane taken
    // from the wrong place or the wrong operand shows in the result.
    const Quad a = words(0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C);
    const Quad b = words(0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C);
    // The arithmetic rows put an overflow next to a lane that would reveal a carry: in paddw, lane
    // 1 is 0xFFFFFFFF + 1 = 0 and lane 2 must stay 1 + 2 = 3, not 4. The two doubleword copies
    // order their operands differently: pcpyld puts rt in the low half, pcpyud puts rs there. The
    // one-source permutations read rt, and rs is still loaded with a so that reading the wrong
    // register fails.
    const Case cases[] = {
        {"paddw $6, $4, $5", words(0x7FFFFFFF, 0xFFFFFFFF, 1, 0x80000000), words(1, 1, 2, 0x80000000),
         words(0x80000000, 0, 3, 0), "wraps, no carry between lanes"},
        {"psubw $6, $4, $5", words(0, 5, 0x80000000, 7), words(1, 5, 1, 0xFFFFFFFF),
         words(0xFFFFFFFF, 0, 0x7FFFFFFF, 8), "wraps, no borrow between lanes"},
        {"pmaxw $6, $4, $5", words(0x80000000, 1, 0xFFFFFFFF, 5), words(0, 0x80000000, 0x7FFFFFFF, 5),
         words(0, 1, 0x7FFFFFFF, 5), "signed"},
        {"pminw $6, $4, $5", words(0x80000000, 1, 0xFFFFFFFF, 5), words(0, 0x80000000, 0x7FFFFFFF, 5),
         words(0x80000000, 0x80000000, 0xFFFFFFFF, 5), "0x80000000 is the smallest"},
        {"psubb $6, $4, $5",
         {0x007F80FF10000000, 0x0000000000000005},
         {0x0100FF01FF7F0102, 0x0100000000000001},
         {0xFF7F81FE1181FFFE, 0xFF00000000000004},
         "sixteen byte lanes, b7 does not borrow from b8"},
        {"pand $6, $4, $5",
         {0xFF00FF00F0F0F0F0, 0x1234},
         {0x0FF00FF0FFFF0000, 0xFF00},
         {0x0F000F00F0F00000, 0x1200},
         "both doublewords"},
        {"por $6, $4, $5",
         {0xFF00FF00F0F0F0F0, 0x1234},
         {0x0FF00FF0FFFF0000, 0xFF00},
         {0xFFF0FFF0FFFFF0F0, 0xFF34},
         "both doublewords"},
        {"pxor $6, $4, $5",
         {0xFF00FF00F0F0F0F0, 0x1234},
         {0x0FF00FF0FFFF0000, 0xFF00},
         {0xF0F0F0F00F0FF0F0, 0xED34},
         "both doublewords"},
        {"pnor $6, $4, $5",
         {0xFF00FF00F0F0F0F0, 0x1234},
         {0x0FF00FF0FFFF0000, 0xFF00},
         {0x000F000F00000F0F, 0xFFFFFFFFFFFF00CB},
         "both doublewords"},
        {"pextlw $6, $4, $5", a, b, words(0x13121110, 0x03020100, 0x17161514, 0x07060504),
         "rt.w0 rs.w0 rt.w1 rs.w1"},
        {"pextuw $6, $4, $5", a, b, words(0x1B1A1918, 0x0B0A0908, 0x1F1E1D1C, 0x0F0E0D0C),
         "rt.w2 rs.w2 rt.w3 rs.w3"},
        {"pcpyld $6, $4, $5", a, b, {b.lo, a.lo}, "low doublewords"},
        {"pcpyud $6, $4, $5", a, b, {a.hi, b.hi}, "high doublewords"},
        {"pcpyh $6, $5",
         a,
         {0x123456789ABCABCD, 0xFFFF00000000EF01},
         {0xABCDABCDABCDABCD, 0xEF01EF01EF01EF01},
         "low halfword of each doubleword, the bits above do not leak"},
        {"pexew $6, $5", a, b, words(0x1B1A1918, 0x17161514, 0x13121110, 0x1F1E1D1C), "w2 w1 w0 w3"},
        {"prot3w $6, $5", a, b, words(0x17161514, 0x1B1A1918, 0x13121110, 0x1F1E1D1C), "w1 w2 w0 w3"},
        {"pexcw $6, $5", a, b, words(0x13121110, 0x1B1A1918, 0x17161514, 0x1F1E1D1C), "w0 w2 w1 w3"},
    };
    // One machine serves all the rows, so the loop sets the three registers again before each run.
    GuestMachine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.instruction, c.what));
        machine.set_gpr(4, c.rs.lo, c.rs.hi);
        machine.set_gpr(5, c.rt.lo, c.rt.hi);
        // With the marker in both halves, a translation that writes just one doubleword leaves
        // 0xDEADBEEFDEADBEEF in the other and fails the comparison.
        machine.set_gpr(6, 0xDEADBEEFDEADBEEF, 0xDEADBEEFDEADBEEF);
        compiled_instruction(c.instruction).run(machine);
        EXPECT_EQ(gpr(machine, 6), c.expected);
        // The sources are compared too, since a store to the wrong register could leave GPR 6
        // correct.
        EXPECT_EQ(gpr(machine, 4), c.rs);
        EXPECT_EQ(gpr(machine, 5), c.rt);
    }
}

// Here rd is also a source, so the translation has to read all its inputs before it stores any
// part of the result. In pcpyld $6, $6, $5 the low half becomes rt.lo = 3 and the high half the
// old rd.lo = 1; storing the low half first would give 3 in both.
TEST(MmiTest, OperandsAreReadBeforeTheDestinationIsWritten) {
    struct Case {
        const char* instruction;
        Quad rd, rt, expected;
    };
    // The rd column is the value of GPR 6 before the run, and so also the value of whichever
    // operand names $6. The rows with an empty rt do not use GPR 5. In prot3w, words 1 2 3 4
    // become 2 3 1 4, so a store to word 0 ahead of the read for word 2 would lose the 1.
    const Case cases[] = {
        {"pcpyld $6, $6, $5", {1, 2}, {3, 4}, {3, 1}},
        {"pcpyud $6, $5, $6", {1, 2}, {3, 4}, {4, 2}},
        {"pextlw $6, $6, $6", words(1, 2, 3, 4), {}, words(1, 1, 2, 2)},
        {"prot3w $6, $6", words(1, 2, 3, 4), {}, words(2, 3, 1, 4)},
        {"paddw $6, $6, $6", words(1, 2, 3, 4), {}, words(2, 4, 6, 8)},
    };
    GuestMachine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction);
        machine.set_gpr(6, c.rd.lo, c.rd.hi);
        machine.set_gpr(5, c.rt.lo, c.rt.hi);
        compiled_instruction(c.instruction).run(machine);
        EXPECT_EQ(gpr(machine, 6), c.expected);
    }

    // r0 is never written and reads as zero.
    machine.set_gpr(4, 1, 2);
    compiled_instruction("por $0, $4, $4").run(machine);
    EXPECT_EQ(gpr(machine, 0), Quad{});
    // OR with r0 has to copy $4 unchanged, so a nonzero bit in either half of r0 would show in $6.
    compiled_instruction("por $6, $4, $0").run(machine);
    EXPECT_EQ(gpr(machine, 6), (Quad{1, 2}));
}

// HI and HI1 are separate fields of the state, as are LO and LO1. The wide moves join a pair, with
// the pipeline 0 register in the low doubleword. The four patterns differ, so a swapped half or a
// mix of HI and LO is visible.
TEST(MmiTest, MovesFromTheWideHiAndLo) {
    GuestMachine machine;
    set_quad(machine, package_layout.hi, 0x1111111111111111);
    set_quad(machine, package_layout.hi1, 0x2222222222222222);
    set_quad(machine, package_layout.lo, 0x3333333333333333);
    set_quad(machine, package_layout.lo1, 0x4444444444444444);
    compiled_instruction("pmfhi $6").run(machine);
    EXPECT_EQ(gpr(machine, 6), (Quad{0x1111111111111111, 0x2222222222222222}));
    compiled_instruction("pmflo $6").run(machine);
    EXPECT_EQ(gpr(machine, 6), (Quad{0x3333333333333333, 0x4444444444444444}));
}

// Halfword products per word lane: even (the low halfwords) and odd (the high halfwords).
TEST(MmiTest, ParallelMultiplyHalfwordWritesAllFourProducts) {
    // The halfwords are signed. In word lane 1 the low halves are 0xFFFF and 0x0005, giving -1 * 5
    // = -5, and the high halves are 2 and 3, giving 6. Lane 0 squares -0x8000, the largest product
    // possible, 0x40000000, which still fits a word.
    const Quad rs = words(0x80008000, 0x0002FFFF, 0x7FFF7FFF, 0x12340000);
    const Quad rt = words(0x80008000, 0x00030005, 0x7FFF8000, 0xFFFF1234);
    // E = 0x40000000, -5, -0x7FFF * 0x8000, 0; O = 0x40000000, 6, 0x7FFF * 0x7FFF, -0x1234.
    const std::uint64_t lo = 0x4000000040000000, hi = 0x00000006FFFFFFFB;
    const std::uint64_t lo1 = 0x3FFF0001C0008000, hi1 = 0xFFFFEDCC00000000;

    struct Case {
        const char* instruction;
        // In the second row the destination is r0: GPR 6 must keep its starting value {7, 7} while
        // the products still reach HI and LO.
        Quad gpr6;
    };
    const Case cases[] = {
        {"pmulth $6, $4, $5", words(0x40000000, 0xFFFFFFFB, 0xC0008000, 0)}, // the even products
        {"pmulth $0, $4, $5", {7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction);
        // A new machine for each row, so the products left by the first row cannot make the second
        // one pass.
        GuestMachine machine;
        machine.set_gpr(4, rs.lo, rs.hi);
        machine.set_gpr(5, rt.lo, rt.hi);
        machine.set_gpr(6, 7, 7);
        compiled_instruction(c.instruction).run(machine);
        EXPECT_EQ(quad_word(machine, package_layout.lo), lo);
        EXPECT_EQ(quad_word(machine, package_layout.hi), hi);
        EXPECT_EQ(quad_word(machine, package_layout.lo1), lo1);
        EXPECT_EQ(quad_word(machine, package_layout.hi1), hi1);
        EXPECT_EQ(gpr(machine, 6), c.gpr6);
        EXPECT_EQ(gpr(machine, 0), Quad{});
    }
}

// Bytes count to count + 15 of rs:rt, as the host computes them on 128-bit integers.
Quad funnel_bytes(const Quad& rs, const Quad& rt, unsigned count) {
    // count must be 0 to 15, which keeps both shifts below 128 once zero is handled apart.
    const unsigned s = 8 * count;
    const unsigned __int128 high = static_cast<unsigned __int128>(rs.hi) << 64 | rs.lo;
    const unsigned __int128 low = static_cast<unsigned __int128>(rt.hi) << 64 | rt.lo;
    // A count of 0 needs its own branch because shifting a 128-bit integer by 128 is undefined.
    // With count 1 the lowest byte of rt drops out and the lowest byte of rs becomes the top byte
    // of the result.
    const unsigned __int128 result = s == 0 ? low : low >> s | high << (128 - s);
    return {static_cast<std::uint64_t>(result), static_cast<std::uint64_t>(result >> 64)};
}

// SA holds a byte count 0-15 as the console does; every way of setting it is followed by mfsa and
// qfsrv. The rows marked "console" are results recorded on the console.
TEST(MmiTest, ShiftAmountRegisterHoldsAByteCount) {
    struct Case {
        const char* instruction; // sets SA from $8
        std::uint64_t rs;
        // The expected SA word, and also what mfsa must return and the count qfsrv must shift by.
        std::uint32_t count;
        const char* what;
    };
    // mtsab takes the low four bits of rs XOR imm: 0x13 and 2 give 3 XOR 2 = 1. mtsah takes the
    // low three bits and doubles them: 0xF and 1 give 7 XOR 1 = 6, so 12 bytes, and 0xFFF8 with
    // 0xFFFF gives 0 XOR 7 = 7, so 14.
    const Case cases[] = {
        {"mtsa $8", 16, 0, "console: 16 reads back 0"},
        {"mtsa $8", 1, 1, "console: qfsrv then shifts by one byte"},
        {"mtsa $8", 200, 8, "only the low four bits"},
        {"mtsa $8", 0xFFFFFFFF0000007F, 15, "the upper word is ignored"},
        {"mtsab $8, 0", 15, 15, "console: a byte count of 15 reads back 15"},
        {"mtsab $8, 2", 0x13, 1, "rs XOR imm"},
        {"mtsab $8, 0", 0xFFFF, 15, "only the low four bits"},
        {"mtsab $0, 10", 0, 10, "the count from the immediate alone"},
        {"mtsah $8, 0", 5, 10, "two bytes per halfword"},
        {"mtsah $8, 1", 0xF, 12, "rs XOR imm, low three bits"},
        {"mtsah $8, 0xFFFF", 0xFFF8, 14, "the largest halfword count"},
        {"mtsah $8, 0", 8, 0, "a count of 8 halfwords wraps to 0"},
    };
    // The 32 bytes of rs and rt all differ, so a shift by a wrong count cannot produce the
    // expected result by chance.
    const Quad rs{0x0F0E0D0C0B0A0908, 0x1F1E1D1C1B1A1918}, rt{0x0706050403020100, 0x1716151413121110};
    GuestMachine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with rs = {:X}: {}", c.instruction, c.rs, c.what));
        // The three instructions are translated together, so mfsa and qfsrv must see the count
        // written earlier in the same piece of code. The final state alone would not show that.
        CompiledSnippet snippet(
            one_instruction(fmt::format("{}\n mfsa $6\n qfsrv $7, $4, $5", c.instruction)));
        // SA starts with all bits set, so a setter that stores nothing, or keeps old upper bits,
        // does not match the expected count.
        machine.set_word(package_layout.sa, 0xFFFFFFFF);
        machine.set_gpr(8, c.rs);
        machine.set_gpr(4, rs.lo, rs.hi);
        machine.set_gpr(5, rt.lo, rt.hi);
        // The ones in the low half reveal a missing zero extension, and 0x1234 marks the high half
        // that mfsa must leave alone.
        machine.set_gpr(6, 0xFFFFFFFFFFFFFFFF, 0x1234);
        snippet.run(machine);
        EXPECT_EQ(machine.word(package_layout.sa), c.count);
        // mfsa zero-extends the count into the low doubleword only.
        EXPECT_EQ(gpr(machine, 6), (Quad{c.count, 0x1234}));
        EXPECT_EQ(gpr(machine, 7), funnel_bytes(rs, rt, c.count));
    }
}

// Every byte count against a host 128-bit funnel shift of rs:rt; the bits of SA above the count are
// ignored.
TEST(MmiTest, QuadwordFunnelShiftMatchesTheHostForEveryCount) {
    // The seed is fixed, so a failing count fails again with the same operands.
    std::mt19937_64 random(9);
    GuestMachine machine;
    // The count is in SA and not in the instruction, so one compiled snippet serves all sixteen
    // counts.
    const CompiledSnippet& qfsrv = compiled_instruction("qfsrv $6, $4, $5");
    for (unsigned count = 0; count < 16; ++count) {
        const Quad rs{random(), random()}, rt{random(), random()};
        SCOPED_TRACE(fmt::format("count = {}, rs = {}, rt = {}", count, rs.lo, rt.lo));
        machine.set_gpr(4, rs.lo, rs.hi);
        machine.set_gpr(5, rt.lo, rt.hi);
        // Odd counts set just bit 4 above the count and even ones set all 28 upper bits: 3 is
        // stored as 0x13 and 2 as 0xFFFFFFF2. Without masking, the shift would come out wrong in
        // both forms.
        machine.set_word(package_layout.sa, count | (count % 2 ? 0x10 : 0xFFFFFFF0));
        qfsrv.run(machine);
        EXPECT_EQ(gpr(machine, 6), funnel_bytes(rs, rt, count));
    }
}

TEST(MmiTest, UntranslatedInstructionsStopAndSystemOperationsNeedTheSwitch) {
    // psllh has no translation. The code for paddw in front of it must still run, so the run ends
    // at the second instruction, 0x00100004, with 1 + 2 = 3 already in GPR 6.
    CompiledSnippet stops(one_instruction("paddw $6, $4, $5\n psllh $6, $5, 1"));
    GuestMachine machine;
    machine.set_gpr(4, 1);
    machine.set_gpr(5, 2);
    bench::RunResult result = stops.run(machine);
    EXPECT_EQ(result.end, bench::RunEnd::no_code);
    EXPECT_EQ(result.pc, 0x00100004u);
    EXPECT_EQ(machine.gpr(6), 3u);
    // The translator counts its stops by mnemonic, and this snippet holds one psllh.
    EXPECT_EQ(stops.program().translator->stop_reasons().at("psllh"), 1u);

    // With the untranslated instruction in first place there is no earlier work to keep, and the
    // snippet is expected among the rejected ones.
    auto first = bench::translate_snippet(one_instruction("pmaddw $6, $4, $5"));
    EXPECT_EQ(first->rejected.size(), 1u);

    // The instructions that use SA count as system operations. With the switch off, each of the
    // five snippets must be rejected, though the tests above run the same instructions.
    bench::TranslateOptions no_system_ops;
    no_system_ops.system_ops = false;
    for (const char* instruction : {"mfsa $6", "mtsa $4", "mtsab $4, 1", "mtsah $4, 1", "qfsrv $6, $4, $5"}) {
        auto program = bench::translate_snippet(one_instruction(instruction), no_system_ops);
        EXPECT_EQ(program->rejected.size(), 1u) << instruction;
    }
}

} // namespace
} // namespace qor
