#include "frontkit/leading_number.h"

#include <gtest/gtest.h>

namespace {

TEST(LeadingNumber, ReadsAsTheCLibraryDoes) {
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
