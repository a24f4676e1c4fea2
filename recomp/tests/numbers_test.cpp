#include "recomp/numbers.h"

#include "common/error.h"

#include <gtest/gtest.h>

namespace {

std::string outcome(std::uint32_t (*parse)(std::string_view), std::string_view text) {
    try {
        return fmt::format("{:08X}", parse(text));
    } catch (const qor::Error& e) {
        return e.what();
    }
}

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

} // namespace
