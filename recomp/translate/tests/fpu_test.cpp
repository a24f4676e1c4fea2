// The FPU instructions through the bench, each case run in the runtime's floating-point mode: operands
// clamped to the largest finite value, results rounded toward zero with denormals flushed, overflow
// giving the largest finite value, the condition bit of the comparisons, the saturating conversion
// and the moves and control-register transfers.
#include "recomp/translate/tests/compiled_snippet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace qor {
namespace {

using bench::compiled_instruction;
using bench::CompiledSnippet;
using bench::GuestMachine;
using bench::one_instruction;

// Expected results are compared as raw words, so these are bit patterns rather than floats: +0 and
// -0, or two NaNs, would not be told apart by a float comparison. fmax is the pattern directly
// below infinity, 0x7F800000 - 1, and its negative differs only in bit 31.
constexpr std::uint32_t fmax = 0x7F7FFFFF;
constexpr std::uint32_t negative_fmax = 0xFF7FFFFF;
constexpr std::uint32_t infinity = 0x7F800000;
constexpr std::uint32_t negative_infinity = 0xFF800000;
constexpr std::uint32_t one = 0x3F800000;
// Bit 23 of FCR31, 1 << 23. The comparison and branch tests below set, clear and expect exactly
// this bit.
constexpr std::uint32_t condition_bit = 0x00800000;

// Gives the offset of an FPU register in the guest context, for set_word and word. The registers
// are consecutive 32-bit words, so fpr(3) is fpr_base + 12. The number is not range-checked.
std::uint32_t fpr(unsigned n) {
    return package_layout.fpr_base + 4 * n;
}

// Inputs in FPR1 (fs), FPR2 (ft) and the accumulator; the result is read from FPR3 (fd) or, for the
// instructions that write the accumulator, from there.
struct FloatCase {
    // One line of assembler text, compiled as it stands. It has to name $f1, $f2 and $f3 as
    // described above, because run_float_cases fills and reads those registers whatever the text
    // says.
    const char* instruction;
    // Inputs the instruction does not read are given as 0 in the tables. They are still written to
    // the machine before the run.
    std::uint32_t fs, ft, acc;
    std::uint32_t expected;
    const char* what;
};

// Decides from the mnemonic where the result is to be read. The text up to the first space must
// match a name in the set exactly: "madda.s $f1, $f2" yields "madda.s" and is found, while
// "madd.s" is not and is read from FPR3. A .word line is not found either, which suits the encoded
// sqrt.s.
bool writes_accumulator(const std::string& instruction) {
    static const std::set<std::string> mnemonics = {"adda.s", "suba.s", "mula.s", "madda.s", "msuba.s"};
    return mnemonics.count(instruction.substr(0, instruction.find(' '))) != 0;
}

// Runs each case as a snippet of its own and compares the result word bit for bit. The scoped
// trace carries the instruction and its inputs, because the failing EXPECT line is the same for
// the whole table.
void run_float_cases(const std::vector<FloatCase>& cases) {
    GuestMachine machine; // every case sets all the words it reads
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(
            fmt::format("{} fs={:08X} ft={:08X} acc={:08X}: {}", c.instruction, c.fs, c.ft, c.acc, c.what));
        machine.set_word(fpr(1), c.fs);
        machine.set_word(fpr(2), c.ft);
        machine.set_word(package_layout.fpu_acc, c.acc);
        // A marker that is not the expected result of any case. An instruction that fails to write
        // fd is caught by it, and so is an accumulator form that writes fd by mistake.
        machine.set_word(fpr(3), 0xDEADBEEF);
        // A pattern with bits both set and clear, so that a stray write to the control register
        // shows up in the last check of the loop.
        machine.set_word(package_layout.fcr31, 0x01234567);
        compiled_instruction(c.instruction).run(machine);
        bool to_acc = writes_accumulator(c.instruction);
        EXPECT_EQ(machine.word(to_acc ? package_layout.fpu_acc : fpr(3)), c.expected);
        // The accumulator forms have no destination register, so the marker must still be in FPR3
        // after they run.
        if (to_acc) {
            EXPECT_EQ(machine.word(fpr(3)), 0xDEADBEEFu);
        }
        // No arithmetic writes any bit of FCR31, not even on overflow or a division by zero.
        EXPECT_EQ(machine.word(package_layout.fcr31), 0x01234567u);
    }
}

// The inputs are chosen so that another rounding mode gives another word. One ulp of 1 is 2^-23
// and 0x33C00000 is 0.75 of it, so rounding to nearest would give 0x3F800001 where truncation
// keeps 1. The same sum with both signs negative tells rounding toward zero from rounding down. 1
// - 2^-25 lies halfway between 0x3F7FFFFF and 1, and nearest-even would choose 1.
TEST(FpuTest, ArithmeticRoundsTowardZeroAndFlushesDenormals) {
    // Flushing is tested on both sides of an operation. 0x0D800000 x 0x30800000 is 2^-100 x 2^-30
    // = 2^-130, below the smallest normal 2^-126, so the product is flushed. 0x00400000 x
    // 0x71800000 is 2^-127 x 2^100 = 2^-27, a normal number, so a result of 0 there can only come
    // from reading the denormal operand as zero.
    run_float_cases({
        {"add.s $f3, $f1, $f2", one, 0x40000000, 0, 0x40400000, "1 + 2"},
        {"add.s $f3, $f1, $f2", one, 0x33C00000, 0, one, "1 + 0.75 ulp truncates"},
        {"add.s $f3, $f1, $f2", 0xBF800000, 0xB3C00000, 0, 0xBF800000, "toward zero, not down"},
        {"sub.s $f3, $f1, $f2", one, 0x33000000, 0, 0x3F7FFFFF, "1 - 2^-25 is no tie to even"},
        {"mul.s $f3, $f1, $f2", 0x3FD9999A, 0x4039999A, 0, 0x409DC28F, "1.7 x 2.9"},
        {"mul.s $f3, $f1, $f2", 0x0D800000, 0x30800000, 0, 0, "denormal product flushed"},
        {"mul.s $f3, $f1, $f2", 0x8D800000, 0x30800000, 0, 0x80000000, "flushed with its sign"},
        {"mul.s $f3, $f1, $f2", 0x00400000, 0x71800000, 0, 0, "denormal operand read as zero"},
        {"add.s $f3, $f1, $f2", 0x00000001, 0x00000001, 0, 0, "two denormals"},
        {"add.s $f3, $f1, $f2", fmax, fmax, 0, fmax, "overflow gives Fmax"},
        {"mul.s $f3, $f1, $f2", fmax, 0x40000000, 0, fmax, "overflow gives Fmax"},
        {"mul.s $f3, $f1, $f2", negative_fmax, 0x40000000, 0, negative_fmax, "overflow gives -Fmax"},
        {"sub.s $f3, $f1, $f2", negative_fmax, fmax, 0, negative_fmax, "overflow gives -Fmax"},
        {"adda.s $f1, $f2", one, 0x40000000, 0, 0x40400000, "into the accumulator"},
        {"suba.s $f1, $f2", one, 0x33000000, 0, 0x3F7FFFFF, "into the accumulator"},
        {"mula.s $f1, $f2", 0x3FD9999A, 0x4039999A, 0, 0x409DC28F, "into the accumulator"},
        {"madd.s $f3, $f1, $f2", 0x40000000, 0x40400000, one, 0x40E00000, "1 + 2 x 3"},
        // (1 + 2^-23)^2 = 1 + 2^-22 + 2^-46: a fused operation would keep the 2^-46.
        {"madd.s $f3, $f1, $f2", 0x3F800001, 0x3F800001, 0xBF800002, 0, "product rounded first"},
        {"msub.s $f3, $f1, $f2", 0x3F800001, 0x3F800001, 0x3F800002, 0, "product rounded first"},
        {"madda.s $f1, $f2", 0x40000000, 0x40400000, one, 0x40E00000, "into the accumulator"},
        {"msuba.s $f1, $f2", 0x40000000, 0x40400000, one, 0xC0A00000, "1 - 2 x 3"},
        {"madd.s $f3, $f1, $f2", fmax, fmax, fmax, fmax, "overflowing product and sum"},
    });
}

// An arithmetic operand whose exponent bits are all ones, infinity or NaN, is replaced by Fmax
// with the operand's own sign. Adding the opposite Fmax then gives exactly 0, where IEEE
// arithmetic would give an infinity or a NaN. mov.s, abs.s and neg.s are no arithmetic in this
// sense: they copy the word and touch at most bit 31, so infinities, NaNs and denormals pass
// through them.
TEST(FpuTest, OperandsAreClampedResultsAreNot) {
    // Worked clamp: infinity x 0.5 starts as 0x7F7FFFFF, and halving lowers the exponent by one,
    // giving 0x7EFFFFFF. The madd.s cases multiply 0 by 0, so that what is left is the clamped
    // accumulator alone.
    run_float_cases({
        {"add.s $f3, $f1, $f2", infinity, negative_fmax, 0, 0, "+infinity reads as +Fmax"},
        {"add.s $f3, $f1, $f2", negative_infinity, fmax, 0, 0, "-infinity reads as -Fmax"},
        {"add.s $f3, $f1, $f2", 0x7FC00000, negative_fmax, 0, 0, "quiet NaN, sign clear"},
        {"add.s $f3, $f1, $f2", 0xFFC00000, fmax, 0, 0, "quiet NaN, sign set"},
        {"add.s $f3, $f1, $f2", 0x7F800001, negative_fmax, 0, 0, "signalling NaN"},
        {"sub.s $f3, $f1, $f2", one, 0xFFFFFFFF, 0, fmax, "1 - (-Fmax)"},
        {"mul.s $f3, $f1, $f2", infinity, 0x3F000000, 0, 0x7EFFFFFF, "half of +Fmax"},
        {"madd.s $f3, $f1, $f2", 0, 0, infinity, fmax, "the accumulator is clamped too"},
        {"madd.s $f3, $f1, $f2", 0, 0, 0xFFC00000, negative_fmax, "the accumulator is clamped too"},
        {"mov.s $f3, $f1", infinity, 0, 0, infinity, "moves keep the raw bits"},
        {"mov.s $f3, $f1", 0x7FC00001, 0, 0, 0x7FC00001, "moves keep the raw bits"},
        {"abs.s $f3, $f1", 0xFFC00000, 0, 0, 0x7FC00000, "sign cleared, nothing else"},
        {"abs.s $f3, $f1", 0x80000001, 0, 0, 0x00000001, "denormal kept"},
        {"neg.s $f3, $f1", negative_infinity, 0, 0, infinity, "sign flipped"},
        {"neg.s $f3, $f1", 0, 0, 0, 0x80000000, "+0 becomes -0"},
    });
}

// max.s and min.s order the clamped bit patterns as sign-magnitude integers and return the winner
// unchanged: -0 lies below +0 and a denormal is no zero.
TEST(FpuTest, MaxAndMinOrderBitPatternsAfterTheClamp) {
    // These patterns are the ones a floating-point comparison that reads denormals as zero would
    // call equal. An implementation built on such a comparison could return either operand, so
    // several of the pairs appear in both operand orders.
    constexpr std::uint32_t minus_zero = 0x80000000, denormal = 0x00000001, minus_denormal = 0x80000001;
    // When both values are negative the order of the magnitudes reverses: 0x807FFFFF has the
    // larger magnitude of the two negative denormals, so min.s picks it over 0x80000001. The clamp
    // comes before the ordering and stays in the result, which is why max.s of infinity and 1
    // returns 0x7F7FFFFF and not 0x7F800000.
    run_float_cases({
        {"max.s $f3, $f1, $f2", 0, minus_zero, 0, 0, "+0 above -0"},
        {"max.s $f3, $f1, $f2", minus_zero, 0, 0, 0, "+0 above -0"},
        {"min.s $f3, $f1, $f2", 0, minus_zero, 0, minus_zero, "-0 below +0"},
        {"min.s $f3, $f1, $f2", minus_zero, 0, 0, minus_zero, "-0 below +0"},
        {"min.s $f3, $f1, $f2", denormal, one, 0, denormal, "a denormal winner is not flushed"},
        {"max.s $f3, $f1, $f2", 0, denormal, 0, denormal, "a denormal above +0"},
        {"max.s $f3, $f1, $f2", minus_denormal, minus_zero, 0, minus_zero, "-0 above a negative denormal"},
        {"min.s $f3, $f1, $f2", minus_zero, minus_denormal, 0, minus_denormal,
         "a negative denormal below -0"},
        {"max.s $f3, $f1, $f2", minus_denormal, denormal, 0, denormal, "denormals of both signs"},
        {"min.s $f3, $f1, $f2", 0x807FFFFF, minus_denormal, 0, 0x807FFFFF, "the larger magnitude is lower"},
        {"max.s $f3, $f1, $f2", fmax, negative_fmax, 0, fmax, "+Fmax and -Fmax"},
        {"min.s $f3, $f1, $f2", fmax, negative_fmax, 0, negative_fmax, "+Fmax and -Fmax"},
        {"max.s $f3, $f1, $f2", one, 0x40000000, 0, 0x40000000, "ft is larger"},
        {"max.s $f3, $f1, $f2", 0x40000000, one, 0, 0x40000000, "fs is larger"},
        {"min.s $f3, $f1, $f2", one, 0x40000000, 0, one, "fs is smaller"},
        {"min.s $f3, $f1, $f2", 0xC0000000, 0xBF800000, 0, 0xC0000000, "negative values"},
        {"max.s $f3, $f1, $f2", infinity, one, 0, fmax, "+infinity is clamped to +Fmax"},
        {"max.s $f3, $f1, $f2", 0x7FC00000, one, 0, fmax, "a NaN with the sign clear is +Fmax"},
        {"min.s $f3, $f1, $f2", 0xFFC00000, one, 0, negative_fmax, "a NaN with the sign set is -Fmax"},
        {"min.s $f3, $f1, $f2", negative_infinity, negative_fmax, 0, negative_fmax, "equal after the clamp"},
        {"max.s $f3, $f1, $f2", 0xFF800001, minus_zero, 0, minus_zero, "-Fmax below -0"},
        {"max.s $f3, $f1, $f2", 0x7F800001, infinity, 0, fmax, "both clamped to +Fmax"},
    });
}

// sqrt.s $f3, $f2 as the console encodes it, ft in bits 16-20; the assembler would put it in fs.
constexpr const char* sqrt_f3_f2 = ".word 0x460200C4";

// A zero or denormal divisor gives Fmax, and its sign is the exclusive or of the two raw sign
// bits: 1 / -0 is -Fmax, while -0 / -0 is +Fmax. This holds for 0 / 0 too, so no quotient here
// yields a NaN. sqrt.s drops the sign of its operand before taking the root, and its cases leave
// fs at 0 because the operand is in ft.
TEST(FpuTest, DivisionSquareRootAndReciprocalRoot) {
    run_float_cases({
        {"div.s $f3, $f1, $f2", one, 0x40400000, 0, 0x3EAAAAAA, "1 / 3 truncated"},
        {"div.s $f3, $f1, $f2", 0xC0C00000, 0x40000000, 0, 0xC0400000, "-6 / 2"},
        {"div.s $f3, $f1, $f2", one, 0, 0, fmax, "by +0"},
        {"div.s $f3, $f1, $f2", 0xBF800000, 0, 0, negative_fmax, "negative by +0"},
        {"div.s $f3, $f1, $f2", one, 0x80000000, 0, negative_fmax, "by -0"},
        {"div.s $f3, $f1, $f2", 0, 0, 0, fmax, "0 / 0"},
        {"div.s $f3, $f1, $f2", 0x80000000, 0x80000000, 0, fmax, "-0 / -0"},
        {"div.s $f3, $f1, $f2", one, 0x00000001, 0, fmax, "by a denormal"},
        {"div.s $f3, $f1, $f2", one, 0x807FFFFF, 0, negative_fmax, "by a negative denormal"},
        {"div.s $f3, $f1, $f2", infinity, 0x80000000, 0, negative_fmax, "sign from the raw bits"},
        {"div.s $f3, $f1, $f2", fmax, 0x3F000000, 0, fmax, "overflow gives Fmax"},
        {"div.s $f3, $f1, $f2", infinity, 0x40000000, 0, 0x7EFFFFFF, "+infinity reads as +Fmax"},
        {"div.s $f3, $f1, $f2", 0x00400000, one, 0, 0, "denormal dividend reads as zero"},
        {sqrt_f3_f2, 0, 0x40800000, 0, 0x40000000, "sqrt 4"},
        {sqrt_f3_f2, 0, 0xC0800000, 0, 0x40000000, "sqrt of |-4|"},
        {sqrt_f3_f2, 0, 0x40A00000, 0, 0x400F1BBC, "sqrt 5 truncated"},
        {sqrt_f3_f2, 0, infinity, 0, 0x5F7FFFFF, "sqrt of +Fmax"},
        {sqrt_f3_f2, 0, negative_infinity, 0, 0x5F7FFFFF, "sqrt of |-Fmax|"},
        {sqrt_f3_f2, 0, 0x00000001, 0, 0, "denormal reads as zero"},
    });
}

// rsqrt.s is one quotient fs / sqrt(|ft|), rounded once toward zero; a zero or denormal ft gives Fmax
// with the sign of fs alone.
TEST(FpuTest, ReciprocalRootIsOneQuotient) {
    // The exact quotients catch a version that multiplies by a truncated reciprocal: 1 / 5
    // truncates to 0x3E4CCCCC, and five times that is 0x3F7FFFFF instead of 1. The zero cases
    // differ from div.s in their sign: 1 by -0 is +Fmax here but -Fmax there, since a root has no
    // sign to contribute.
    run_float_cases({
        {"rsqrt.s $f3, $f1, $f2", 0x40A00000, 0x41C80000, 0, one, "5 / sqrt 25 is exactly 1"},
        {"rsqrt.s $f3, $f1, $f2", 0x41100000, 0x41100000, 0, 0x40400000, "9 / sqrt 9"},
        {"rsqrt.s $f3, $f1, $f2", 0x40400000, 0x41100000, 0, one, "3 / sqrt 9"},
        {"rsqrt.s $f3, $f1, $f2", one, 0x40800000, 0, 0x3F000000, "1 / sqrt 4"},
        {"rsqrt.s $f3, $f1, $f2", 0xC0000000, 0x40800000, 0, 0xBF800000, "-2 / sqrt 4"},
        {"rsqrt.s $f3, $f1, $f2", one, 0xC0800000, 0, 0x3F000000, "root of |ft|"},
        {"rsqrt.s $f3, $f1, $f2", one, 0x40A00000, 0, 0x3EE4F92E, "1 / sqrt 5 truncated once"},
        {"rsqrt.s $f3, $f1, $f2", 0x40E00000, 0x41300000, 0, 0x400713BB, "7 / sqrt 11 truncated"},
        {"rsqrt.s $f3, $f1, $f2", one, 0, 0, fmax, "by +0"},
        {"rsqrt.s $f3, $f1, $f2", one, 0x80000000, 0, fmax, "by -0: the sign of fs alone"},
        {"rsqrt.s $f3, $f1, $f2", 0xBF800000, 0, 0, negative_fmax, "negative by +0"},
        {"rsqrt.s $f3, $f1, $f2", 0xBF800000, 0x80000000, 0, negative_fmax, "negative by -0"},
        {"rsqrt.s $f3, $f1, $f2", 0xBF800000, 0x00000010, 0, negative_fmax, "by a denormal"},
        {"rsqrt.s $f3, $f1, $f2", one, 0x807FFFFF, 0, fmax, "by a negative denormal"},
        {"rsqrt.s $f3, $f1, $f2", 0, 0, 0, fmax, "0 by 0"},
        {"rsqrt.s $f3, $f1, $f2", infinity, 0x40800000, 0, 0x7EFFFFFF, "+infinity reads as +Fmax"},
    });
}

// cvt.w.s is written trunc.w.s: the assembler refuses the R5900 mnemonic for the same word.
TEST(FpuTest, ConversionsTruncateAndSaturateBySign) {
    // Out of range, the sign bit alone picks the bound, for NaNs as well. Just inside the range
    // floats are 128 apart, so the largest one below 2^31 converts to 0x7FFFFF80. In the other
    // direction fs holds an integer and must not be clamped: 0xFFFFFFFF would be a NaN as a float
    // but converts to -1. 2^24 + 3 lies between the floats 2^24 + 2 and 2^24 + 4, and truncation
    // takes the lower, 0x4B800001.
    run_float_cases({
        {"trunc.w.s $f3, $f1", 0x4F000000, 0, 0, 0x7FFFFFFF, "2^31"},
        {"trunc.w.s $f3, $f1", infinity, 0, 0, 0x7FFFFFFF, "+infinity"},
        {"trunc.w.s $f3, $f1", 0x7FC00000, 0, 0, 0x7FFFFFFF, "NaN with the sign clear"},
        {"trunc.w.s $f3, $f1", 0x7F7FFFFF, 0, 0, 0x7FFFFFFF, "+Fmax"},
        {"trunc.w.s $f3, $f1", 0xCF000000, 0, 0, 0x80000000, "-2^31"},
        {"trunc.w.s $f3, $f1", negative_infinity, 0, 0, 0x80000000, "-infinity"},
        {"trunc.w.s $f3, $f1", 0xFFC00000, 0, 0, 0x80000000, "NaN with the sign set"},
        {"trunc.w.s $f3, $f1", 0xCF000001, 0, 0, 0x80000000, "below -2^31"},
        {"trunc.w.s $f3, $f1", 0x4EFFFFFF, 0, 0, 0x7FFFFF80, "largest below 2^31"},
        {"trunc.w.s $f3, $f1", 0xCEFFFFFF, 0, 0, 0x80000080, "smallest above -2^31"},
        {"trunc.w.s $f3, $f1", 0xBFC00000, 0, 0, 0xFFFFFFFF, "-1.5 gives -1"},
        {"trunc.w.s $f3, $f1", 0x3FFEB852, 0, 0, 1, "1.99 gives 1"},
        {"trunc.w.s $f3, $f1", 0x3F000000, 0, 0, 0, "0.5 gives 0"},
        {"trunc.w.s $f3, $f1", 0xBF000000, 0, 0, 0, "-0.5 gives 0"},
        {"trunc.w.s $f3, $f1", 0xC0200000, 0, 0, 0xFFFFFFFE, "-2.5 gives -2"},
        {"trunc.w.s $f3, $f1", 0x80000001, 0, 0, 0, "negative denormal"},
        {"cvt.s.w $f3, $f1", 0x7FFFFFFF, 0, 0, 0x4EFFFFFF, "2^31 - 1 truncated"},
        {"cvt.s.w $f3, $f1", 16777219, 0, 0, 0x4B800001, "2^24 + 3 truncated"},
        {"cvt.s.w $f3, $f1", static_cast<std::uint32_t>(-16777219), 0, 0, 0xCB800001, "toward zero"},
        {"cvt.s.w $f3, $f1", 0xFFFFFFFF, 0, 0, 0xBF800000, "-1"},
        {"cvt.s.w $f3, $f1", 0x80000000, 0, 0, 0xCF000000, "-2^31"},
        {"cvt.s.w $f3, $f1", 0, 0, 0, 0, "0"},
    });
}

// Comparisons read their operands as arithmetic does, with the clamp and with denormals as zero.
// An infinity therefore equals Fmax of its sign, a NaN equals an infinity of the same sign, and
// there is no unordered outcome. c.f.s is false for any operands but still has to write the bit,
// to clear it.
TEST(FpuTest, ComparisonsSetOnlyTheConditionBit) {
    struct Case {
        const char* instruction;
        std::uint32_t fs, ft;
        bool condition;
    };
    const Case cases[] = {
        {"c.f.s $f1, $f2", one, one, false},
        {"c.f.s $f1, $f2", one, 0x40000000, false},
        {"c.eq.s $f1, $f2", one, one, true},
        {"c.eq.s $f1, $f2", one, 0x40000000, false},
        {"c.eq.s $f1, $f2", 0, 0x80000000, true},
        {"c.eq.s $f1, $f2", infinity, fmax, true},
        {"c.eq.s $f1, $f2", 0xFFC00000, negative_infinity, true},
        {"c.eq.s $f1, $f2", 0x00000001, 0, true}, // denormals read as zero
        {"c.lt.s $f1, $f2", one, 0x40000000, true},
        {"c.lt.s $f1, $f2", 0x40000000, one, false},
        {"c.lt.s $f1, $f2", one, one, false},
        {"c.lt.s $f1, $f2", negative_infinity, negative_fmax, false},
        {"c.lt.s $f1, $f2", 0xC0000000, 0xBF800000, true},
        {"c.lt.s $f1, $f2", 0x7FC00000, infinity, false},
        {"c.le.s $f1, $f2", one, one, true},
        {"c.le.s $f1, $f2", one, 0x40000000, true},
        {"c.le.s $f1, $f2", 0x40000000, one, false},
        {"c.le.s $f1, $f2", 0x80000000, 0, true},
        {"c.le.s $f1, $f2", fmax, infinity, true},
    };
    GuestMachine machine;
    for (const Case& c : cases) {
        // The four starting words are all clear, all set, only the condition bit, and all but the
        // condition bit. Together they show that the bit is written whichever way it stood before,
        // and that its neighbours survive.
        for (std::uint32_t before : {0u, 0xFFFFFFFFu, 0x00800000u, 0xFF7FFFFFu}) {
            SCOPED_TRACE(
                fmt::format("{} fs={:08X} ft={:08X} fcr31={:08X}", c.instruction, c.fs, c.ft, before));
            machine.set_word(fpr(1), c.fs);
            machine.set_word(fpr(2), c.ft);
            machine.set_word(package_layout.fcr31, before);
            compiled_instruction(c.instruction).run(machine);
            // Only bit 23 may differ from the starting word. From 0xFFFFFFFF a false condition
            // leaves 0xFF7FFFFF, and from 0 a true one leaves 0x00800000.
            std::uint32_t expected = c.condition ? before | condition_bit : before & ~condition_bit;
            EXPECT_EQ(machine.word(package_layout.fcr31), expected);
        }
    }
}

TEST(FpuTest, MovesBetweenRegistersAndControlWords) {
    struct Case {
        const char* instruction;
        std::uint32_t fpr1;
        // The two halves of the 128-bit GPR 2. There is no expected value for the high half
        // because no case may change it, so it is compared with its input.
        std::uint64_t gpr2, gpr2_hi;
        std::uint32_t fcr31;
        std::uint32_t expected_fpr1;
        std::uint64_t expected_gpr2;
        std::uint32_t expected_fcr31;
    };
    // mfc1 and cfc1 sign-extend the word to 64 bits, so 0x80000000 arrives as 0xFFFFFFFF80000000;
    // mtc1 takes the low word and ignores the rest. ctc1 to register 31 replaces only the bits in
    // 0x0083C078: all ones over 0 gives that mask, and 0 over all ones gives its complement
    // 0xFF7C3F87. ctc1 to register 0 or 16 changes nothing, although cfc1 from 16 reads the same
    // word as from 31.
    const Case cases[] = {
        {"mfc1 $2, $f1", 0x80000000, 5, 7, 0, 0x80000000, 0xFFFFFFFF80000000, 0},
        {"mfc1 $2, $f1", 0x7F800000, 5, 7, 0, 0x7F800000, 0x7F800000, 0},
        {"mtc1 $2, $f1", 0, 0x12345678FFC00000, 7, 0, 0xFFC00000, 0x12345678FFC00000, 0},
        {"cfc1 $2, $0", 0, 5, 7, 0x01234567, 0, 0x2E30, 0x01234567},
        {"cfc1 $2, $15", 0, 5, 7, 0x01234567, 0, 0x2E30, 0x01234567},
        {"cfc1 $2, $16", 0, 5, 7, 0x81234567, 0, 0xFFFFFFFF81234567, 0x81234567},
        {"cfc1 $2, $31", 0, 5, 7, 0x01234567, 0, 0x01234567, 0x01234567},
        {"ctc1 $2, $31", 0, 0xFFFFFFFF, 7, 0, 0, 0xFFFFFFFF, 0x0083C078},
        {"ctc1 $2, $31", 0, 0, 7, 0xFFFFFFFF, 0, 0, 0xFF7C3F87},
        {"ctc1 $2, $31", 0, 0x00800000, 7, 0x00000001, 0, 0x00800000, 0x00800001},
        {"ctc1 $2, $0", 0, 0xFFFFFFFF, 7, 0, 0, 0xFFFFFFFF, 0},
        {"ctc1 $2, $16", 0, 0xFFFFFFFF, 7, 0, 0, 0xFFFFFFFF, 0},
    };
    GuestMachine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} fpr1={:08X} gpr2={:016X}", c.instruction, c.fpr1, c.gpr2));
        machine.set_word(fpr(1), c.fpr1);
        machine.set_gpr(2, c.gpr2, c.gpr2_hi);
        machine.set_word(package_layout.fcr31, c.fcr31);
        compiled_instruction(c.instruction).run(machine);
        EXPECT_EQ(machine.word(fpr(1)), c.expected_fpr1);
        EXPECT_EQ(machine.gpr(2), c.expected_gpr2);
        EXPECT_EQ(machine.gpr_hi(2), c.gpr2_hi) << "the high doubleword never changes";
        EXPECT_EQ(machine.word(package_layout.fcr31), c.expected_fcr31);
    }

    // Register 0 is an ordinary FPU register, but the GPR r0 is never written.
    machine.set_gpr(2, 0x3F800000);
    // FPR 0 gets the value like its neighbours; a translator that treated number 0 as the constant
    // zero in both register files would lose it.
    compiled_instruction("mtc1 $2, $f0").run(machine);
    EXPECT_EQ(machine.word(fpr(0)), 0x3F800000u);
    machine.set_word(fpr(5), 0x40000000);
    // The source is nonzero, so a write that reached r0 would be seen.
    compiled_instruction("mfc1 $0, $f5").run(machine);
    EXPECT_EQ(machine.gpr(0), 0u);
}

TEST(FpuTest, LoadsAndStoresMoveRawWords) {
    GuestMachine machine;
    std::uint32_t word = 0x7FC00001; // a NaN stays a NaN in memory
    // The guest address serves directly as the index into RAM: base 0x00200000 in GPR 4 plus the
    // offset 4 of the load.
    std::memcpy(machine.ram.data() + 0x00200004, &word, 4);
    machine.set_gpr(4, 0x00200000);
    compiled_instruction("lwc1 $f0, 4($4)").run(machine);
    EXPECT_EQ(machine.word(fpr(0)), word);

    machine.set_word(fpr(7), infinity);
    // The 16-bit offset is signed: 0x00200000 - 8 is 0x001FFFF8. Infinity is stored unclamped.
    compiled_instruction("swc1 $f7, -8($4)").run(machine);
    std::uint32_t stored = 0;
    std::memcpy(&stored, machine.ram.data() + 0x001FFFF8, 4);
    EXPECT_EQ(stored, infinity);

    // Both go through the memory emitters, so hardware addresses reach the callbacks.
    machine.set_gpr(4, 0x10003000);
    // The hardware value is 64 bits wide with its upper half set, so the load must keep only the
    // low word, 0x3F800000.
    machine.hw_values[0x10003000] = 0xFFFFFFFF3F800000;
    compiled_instruction("lwc1 $f1, 0($4)").run(machine);
    EXPECT_EQ(machine.word(fpr(1)), one);
    compiled_instruction("swc1 $f7, 0($4)").run(machine);
    // A fatal assertion, because back() on an empty log would be undefined. FPR7 still holds the
    // infinity from the RAM store above, and that is the value the last logged access must carry.
    ASSERT_FALSE(machine.hw_log.empty());
    EXPECT_EQ(machine.hw_log.back(), (bench::HwAccess{true, 0x10003000, infinity, 4}));
}

// What one instruction leaves in a register or the accumulator is what the next one reads, raw, and
// an arithmetic read clamps it.
TEST(FpuTest, ChainsPassRawValuesAndClampOnEveryRead) {
    // Compiled as one snippet, so each instruction takes its input from an earlier one and not
    // from words the test has set, as in run_float_cases. The accumulator is written once by
    // mula.s and read twice, by madd.s and by msub.s, so madd.s must leave it as it was.
    CompiledSnippet chain(one_instruction("mov.s $f3, $f2\n"
                                          " add.s $f4, $f3, $f1\n"
                                          " mula.s $f3, $f3\n"
                                          " madd.s $f5, $f4, $f2\n"
                                          " msub.s $f6, $f5, $f1\n"
                                          " c.eq.s $f6, $f3\n"));
    GuestMachine machine;
    machine.set_word(fpr(1), negative_fmax);
    machine.set_word(fpr(2), infinity);
    chain.run(machine);
    EXPECT_EQ(machine.word(fpr(3)), infinity);
    EXPECT_EQ(machine.word(fpr(4)), 0u);                   // Fmax - Fmax
    EXPECT_EQ(machine.word(package_layout.fpu_acc), fmax); // Fmax x Fmax
    EXPECT_EQ(machine.word(fpr(5)), fmax);                 // Fmax + 0 x Fmax
    EXPECT_EQ(machine.word(fpr(6)), fmax);                 // Fmax - Fmax x -Fmax
    // FPR6 holds Fmax and FPR3 the raw infinity. They compare equal only because c.eq.s clamps
    // what it reads.
    EXPECT_EQ(machine.word(package_layout.fcr31), condition_bit);
}

// Operands that LLVM sees as constants (loaded with li, moved with mtc1, all in one function) still
// give the runtime-mode results: no operation is folded at compile time in another rounding mode or
// without flushing denormals.
TEST(FpuTest, ConstantOperandsGiveTheRuntimeModeResult) {
    struct Case {
        // The sqrt.s entry has no placeholder, since its word is put together below and the text
        // serves only to recognise it.
        std::string instruction; // {} is the destination FPR
        std::uint32_t fs, ft;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"add.s $f{}, $f1, $f2", one, 0x33C00000, one},                   // nearest: 0x3F800001
        {"sub.s $f{}, $f1, $f2", one, 0x33000000, 0x3F7FFFFF},            // nearest: 0x3F800000
        {"mul.s $f{}, $f1, $f2", 0x3FD9999A, 0x4039999A, 0x409DC28F},     // nearest: 0x409DC290
        {"div.s $f{}, $f1, $f2", one, 0x40400000, 0x3EAAAAAA},            // nearest: 0x3EAAAAAB
        {"rsqrt.s $f{}, $f1, $f2", 0x40E00000, 0x41300000, 0x400713BB},   // nearest: 0x400713BC
        {"sqrt.s", 0, 0x40A00000, 0x400F1BBC},                            // nearest: 0x400F1BBD
        {"cvt.s.w $f{}, $f1", 0x7FFFFFFF, 0, 0x4EFFFFFF},                 // nearest: 0x4F000000
        {"add.s $f{}, $f1, $f2", fmax, fmax, fmax},                       // nearest: +infinity
        {"mul.s $f{}, $f1, $f2", 0x00400000, 0x71800000, 0},              // denormal operand
        {"mul.s $f{}, $f1, $f2", 0x0D800000, 0x30800000, 0},              // denormal product
        {"min.s $f{}, $f1, $f2", 0x00000001, one, 0x00000001},            // the denormal wins
        {"trunc.w.s $f{}, $f1", 0x4F000000, 0, 0x7FFFFFFF},               // saturated
        {"add.s $f{}, $f1, $f2", 0x7FC00000, negative_fmax, 0},           // clamped NaN
        {"sub.s $f{}, $f1, $f2", negative_infinity, fmax, negative_fmax}, // clamped -infinity
    };
    std::string source;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Each case gets a destination of its own, from FPR3 up, so the results all survive until
        // the single run has ended. The fourteen cases use FPR3 to FPR16; the destinations must
        // stay clear of FPR1 and FPR2, which are reloaded for each case, and must not pass FPR31.
        unsigned fd = 3 + static_cast<unsigned>(i);
        // The destination number goes into the word from bit 6. For fd = 3 this gives 0x460200C4,
        // the same word as sqrt_f3_f2; here the entry has index 5, so fd is 8 and the word is
        // 0x46020204.
        std::string instruction = c.instruction == "sqrt.s"
                                      ? fmt::format(".word 0x{:08X}", 0x46020004 | fd << 6) // sqrt.s fd, $f2
                                      : fmt::format(fmt::runtime(c.instruction), fd);
        source += fmt::format(" li $8, 0x{:08X}\n mtc1 $8, $f1\n li $8, 0x{:08X}\n mtc1 $8, $f2\n {}\n", c.fs,
                              c.ft, instruction);
    }
    // c.lt.s of a denormal against 0 is false: both read as zero.
    source += " li $8, 1\n mtc1 $8, $f1\n c.lt.s $f0, $f1\n";

    CompiledSnippet guarded(one_instruction(source));
    GuestMachine machine;
    // The condition bit starts set, so that the false comparison at the end of the source has
    // something to clear. Starting from 0, a comparison that wrote nothing would pass as well.
    machine.set_word(package_layout.fcr31, condition_bit);
    guarded.run(machine);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(machine.word(fpr(3 + static_cast<unsigned>(i))), cases[i].expected) << cases[i].instruction;
    EXPECT_EQ(machine.word(package_layout.fcr31), 0u);

    // Without the guard LLVM does fold them, in round-to-nearest: the cases above are real constants.
    bench::TranslateOptions unguarded;
    unguarded.opaque_float_operands = false;
    CompiledSnippet folded(one_instruction(source), unguarded);
    folded.run(machine);
    // The first case again, 1 + 0.75 ulp, now rounded to nearest. This is a check on the test
    // itself: if the optimizer did not fold the unguarded operands, the guarded results would say
    // nothing about folding.
    EXPECT_EQ(machine.word(fpr(3)), 0x3F800001u);
}

// bc1t and bc1f follow bit 23 of FCR31; the likely forms run their delay slot only when taken.
TEST(FpuTest, BranchesOnTheConditionBit) {
    struct Case {
        const char* branch;
        bool condition;
        bool taken, delay_slot_runs;
    };
    const Case cases[] = {
        {"bc1t", true, true, true},    {"bc1t", false, false, true}, {"bc1f", true, false, true},
        {"bc1f", false, true, true},   {"bc1tl", true, true, true},  {"bc1tl", false, false, false},
        {"bc1fl", true, false, false}, {"bc1fl", false, true, true},
    };
    GuestMachine machine;
    for (const Case& c : cases) {
        // The condition comes either from a compare in the same snippet or from an FCR31 word set
        // before the run, so a branch is tested both behind the instruction that computes its
        // condition and on a bit it has to load.
        for (bool from_compare : {false, true}) {
            SCOPED_TRACE(fmt::format("{} with the condition {} {}", c.branch, c.condition,
                                     from_compare ? "from c.lt.s" : "in FCR31"));
            // The compare's condition is fs < ft: 1 < 2 sets it, 2 < 2 clears it.
            std::string compare = from_compare ? "c.lt.s $f1, $f2\n" : "";
            // Three registers record the path: GPR 2 the delay slot, GPR 3 the fall-through and
            // GPR 4 the target. Each path ends in its own jr with a sync in the delay slot. An
            // untaken bc1t leaves 1, 1, 0 in them, an untaken bc1tl 0, 1, 0, and either form when
            // taken 1, 0, 1.
            CompiledSnippet snippet(fmt::format("{} {} taken\n"
                                                " addiu $2, $0, 1\n" // delay slot
                                                " addiu $3, $0, 1\n" // not taken
                                                " jr $31\n sync\n"
                                                "taken:\n addiu $4, $0, 1\n jr $31\n sync",
                                                compare, c.branch));
            machine.set_word(fpr(1), c.condition ? one : 0x40000000);
            machine.set_word(fpr(2), 0x40000000);
            // With a compare the word starts at 0, so a true condition can only come from the
            // compare itself.
            machine.set_word(package_layout.fcr31, from_compare ? 0 : c.condition ? condition_bit : 0);
            // The machine is shared by all the runs, and a 1 left over from the previous path
            // would look like a step of this one.
            for (unsigned n : {2u, 3u, 4u})
                machine.set_gpr(n, 0);
            snippet.run(machine);
            EXPECT_EQ(machine.gpr(2), c.delay_slot_runs ? 1u : 0u);
            EXPECT_EQ(machine.gpr(3), c.taken ? 0u : 1u);
            EXPECT_EQ(machine.gpr(4), c.taken ? 1u : 0u);
        }
    }
}

} // namespace
} // namespace qor
