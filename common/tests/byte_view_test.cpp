/*
 * Checks little-endian reads at the edges of a five-byte buffer: a read that ends on the last byte
 * succeeds, and one that crosses it fails with a message giving the width, the offset and the
 * buffer size.
 */
#include "common/byte_view.h"

#include "common/tests/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using qor::testing::error_of;

TEST(ByteView, ReadsLittleEndianUpToTheLastByte) {
    const std::uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    const qor::ByteView view{bytes, sizeof bytes};
    EXPECT_EQ(view.read_u16(0), 0x2211);
    // Offset 3 is the last at which two bytes fit (3 + 2 = 5), and it is odd, so unaligned reads
    // are covered too.
    EXPECT_EQ(view.read_u16(3), 0x5544);
    EXPECT_EQ(view.read_u32(0), 0x44332211u);
    EXPECT_EQ(view.read_u32(1), 0x55443322u);
}

TEST(ByteView, ReadsPastTheEndFail) {
    const std::uint8_t bytes[5] = {};
    const qor::ByteView view{bytes, sizeof bytes};
    struct Case {
        std::function<void()> read;
        std::string message;
    } cases[] = {
        {[&] { view.read_u16(4); }, "read of 2 bytes at offset 4 is outside a 5-byte buffer"},
        {[&] { view.read_u32(2); }, "read of 4 bytes at offset 2 is outside a 5-byte buffer"},
        {[&] { view.read_u32(6); }, "read of 4 bytes at offset 6 is outside a 5-byte buffer"},
        // An offset near 2^64 must not wrap around into the buffer.
        {[&] { view.read_u32(~std::uint64_t{0} - 1); },
         "read of 4 bytes at offset 18446744073709551614 is outside a 5-byte buffer"},
        {[] { qor::ByteView{}.read_u16(0); }, "read of 2 bytes at offset 0 is outside a 0-byte buffer"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.read), c.message);
}

} // namespace
