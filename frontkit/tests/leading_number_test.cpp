/*
 * Checks the readers that take the integer at the start of a text, in 32 and 64 bits: blanks and
 * one sign may come first, other characters end the number, no digits give 0, and values out of
 * range stop at the nearest limit.
 */
#include "frontkit/leading_number.h"

#include <gtest/gtest.h>

namespace {

TEST(LeadingNumber, ReadsAsTheCLibraryDoes) {
    // In " + 5" the blank after the sign ends the number before its first digit, so the result is
    // 0.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"12", 12},
        {"  7", 7},
        {"\t-3", -3},
        {"+4", 4},
        {"8,1", 8},
        {"3x", 3},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {" + 5", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"-2147483648", INT32_MIN},
        {"007", 7},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(qor::leading_number(text), expected) << text;
}

} // namespace

namespace {

// launcher.ini's 64-bit numbers (times, play seconds) read the same way and saturate at 64 bits.
TEST(LeadingNumber, SixtyFourBitsSaturate) {
    // 4294967296 is 2 to the power of 32, so it comes back whole only if the value never passes
    // through 32 bits.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1740852249", 1740852249},
        {" -5", -5},
        {"12abc", 12},
        {"abc", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"99999999999999999999", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999", INT64_MIN},
        {"4294967296", 4294967296},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(qor::leading_number_64(text), expected) << text;
}

} // namespace
