/*
 * Checks that qor::fail formats its arguments into the text of the exception it throws. message_of
 * catches that exception and returns the text for comparison.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

template <typename... Args> std::string message_of(fmt::format_string<Args...> f, Args&&... args) {
    try {
        qor::fail(f, std::forward<Args>(args)...);
    } catch (const qor::Error& e) {
        return e.what();
    }
    return "(no throw)";
}

TEST(Fail, FormatsEveryArgumentKind) {
    EXPECT_EQ(message_of("plain"), "plain");
    // 65 is the code of 'A': 8-bit integers must print as numbers, not characters.
    EXPECT_EQ(message_of("{} and {}", std::uint8_t{65}, std::int8_t{-3}), "65 and -3");
    EXPECT_EQ(message_of("{}", std::uint16_t{65535}), "65535");
    EXPECT_EQ(message_of("{:08X}", std::uint32_t{0x1234abc}), "01234ABC");
    EXPECT_EQ(message_of("{:X}", std::uint64_t{0xdeadbeefcafeull}), "DEADBEEFCAFE");
    // 2.25 is exact in binary, so this tie rounds to the even digit.
    EXPECT_EQ(message_of("{:.1f}", 2.25), "2.2");
    EXPECT_EQ(message_of("'{}' is {}", std::string("a.elf"), std::int64_t{-9}), "'a.elf' is -9");
}

TEST(Fail, ErrorIsARuntimeError) {
    try {
        qor::fail("x {}", 1);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "x 1");
        return;
    }
    FAIL() << "fail did not throw a runtime_error";
}

} // namespace
