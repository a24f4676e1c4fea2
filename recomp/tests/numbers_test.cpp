/*
 * Runs the number parsers over tables of input text and expected outcome, where a refused input is
 * compared by the message of the qor::Error it throws. The parsers that return a bare value go
 * through one helper that turns value or message into a string. The prefix parsers also report how
 * much text they used, so their test calls both widths on each row itself.
 */
#include "recomp/numbers.h"

#include "common/error.h"

#include <gtest/gtest.h>

namespace {

// Value and error share one string type, so a table row needs a single expected column. Only
// qor::Error is caught; an exception of another type escapes and fails the test.
std::string outcome(std::uint32_t (*parse)(std::string_view), std::string_view text) {
    try {
        return fmt::format("{:08X}", parse(text));
    } catch (const qor::Error& e) {
        return e.what();
    }
}

// Text after the digits is ignored, so "12abc" reads as 12, which is 0000000C. A minus sign wraps
// modulo 2^32, and 4294967295 is the largest value that fits.
TEST(Numbers, DecimalReadsLikeTheCLibrary) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"0", "00000000"},
        {"30", "0000001E"},
        {" \t42", "0000002A"},
        {"+7", "00000007"},
        {"-1", "FFFFFFFF"},
        {"12abc", "0000000C"},
        {"4294967295", "FFFFFFFF"},
        {"4294967296", "'4294967296' is larger than 32 bits"},
        {"x", "'x' is not a number"},
        {"", "'' is not a number"},
        {"-", "'-' is not a number"},
        {"99999999999999999999999", "'99999999999999999999999' is larger than 32 bits"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(qor::parse_decimal_u32, c.text), c.expected) << c.text;
}

// Unlike the decimal parser, this one must use the text to its end: leading blanks pass, but the
// trailing blank of "12 " is refused. The prefix is optional, yet "0x" without digits is an error.
TEST(Numbers, HexAddress) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"0x00100000", "00100000"},
        {"100000", "00100000"},
        {"  0XfFfF", "0000FFFF"},
        {"10000g", "'10000g' is not a hexadecimal address"},
        {"g", "'g' is not a hexadecimal address"},
        {"zz", "'zz' is not a hexadecimal address"},
        {"100000000", "'100000000' is larger than 32 bits"},
        {"0x", "'0x' is not a hexadecimal address"},
        {"-1", "FFFFFFFF"},
        {"12 ", "'12 ' is not a hexadecimal address"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(qor::parse_hex_address, c.text), c.expected) << c.text;
}

// The C library's stoul and stoull on a 32-bit unsigned long: the same leading-blank, sign and prefix
// rules, the width alone differs.
TEST(Numbers, PrefixesOfBothWidths) {
    // The used count includes blanks and sign, so " \t+7" gives 4. "0xg" reads only its 0 and uses
    // 1. "-18446744073709551615" has a magnitude that just fits 64 bits, and negating it modulo
    // 2^64 gives 1.
    struct Case {
        const char* text;
        int base;
        const char* u32;
        const char* u64;
        std::size_t used; // for a number that is read
    } cases[] = {
        {"12abc", 10, "C", "C", 2},
        {" \t+7", 10, "7", "7", 4},
        {"-1", 10, "FFFFFFFF", "FFFFFFFFFFFFFFFF", 2},
        {"4294967295", 10, "FFFFFFFF", "FFFFFFFF", 10},
        {"4294967296", 10, "stoul argument out of range", "100000000", 10},
        {"18446744073709551615", 10, "stoul argument out of range", "FFFFFFFFFFFFFFFF", 20},
        {"18446744073709551616", 10, "stoul argument out of range", "stoull argument out of range", 0},
        {"99999999999999999999999", 10, "stoul argument out of range", "stoull argument out of range", 0},
        {"-18446744073709551615", 10, "stoul argument out of range", "1", 21},
        {"abc", 10, "invalid stoul argument", "invalid stoull argument", 0},
        {"", 10, "invalid stoul argument", "invalid stoull argument", 0},
        {"+", 10, "invalid stoul argument", "invalid stoull argument", 0},
        {"0x1F", 16, "1F", "1F", 4},
        {"0xg", 16, "0", "0", 1},
        {"fFfFfFfF", 16, "FFFFFFFF", "FFFFFFFF", 8},
        {"1FFFFFFFF", 16, "stoul argument out of range", "1FFFFFFFF", 9},
        {"zz000000", 16, "invalid stoul argument", "invalid stoull argument", 0},
    };
    for (const Case& c : cases) {
        std::size_t used32 = 0, used64 = 0;
        std::string u32, u64;
        // Each width has its own try block, so a 32-bit range error doesn't keep the 64-bit parse
        // from running.
        try {
            u32 = fmt::format("{:X}", qor::parse_u32_prefix(c.text, c.base, &used32));
        } catch (const qor::Error& e) {
            u32 = e.what();
        }
        try {
            u64 = fmt::format("{:X}", qor::parse_u64_prefix(c.text, c.base, &used64));
        } catch (const qor::Error& e) {
            u64 = e.what();
        }
        EXPECT_EQ(u32, c.u32) << c.text;
        EXPECT_EQ(u64, c.u64) << c.text;
        // The count matters only where the 64-bit parse succeeds, which includes rows too large
        // for 32 bits. Upper-case hex digits can't be mistaken for the start of either message.
        if (!std::string_view(c.u64).starts_with("invalid") &&
            !std::string_view(c.u64).starts_with("stoull")) {
            EXPECT_EQ(used64, c.used) << c.text;
        }
    }
}

} // namespace
