/*
 * Both readers share one checked helper that builds the value byte by byte, so an offset needs no
 * alignment.
 */
#include "common/byte_view.h"

#include "common/error.h"

namespace qor {

namespace {

// Assembles count bytes little-endian, whatever the host's byte order.
std::uint32_t read_le(const ByteView& view, std::uint64_t offset, unsigned count) {
    // The first test keeps the subtraction from wrapping. With size 8, offset 6 leaves 2 bytes: a
    // u16 passes, a u32 fails.
    if (offset > view.size || count > view.size - offset)
        fail("read of {} bytes at offset {} is outside a {}-byte buffer", count, offset, view.size);
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i)
        value |= static_cast<std::uint32_t>(view.data[offset + i]) << (8 * i);
    return value;
}

} // namespace

std::uint16_t ByteView::read_u16(std::uint64_t offset) const {
    return static_cast<std::uint16_t>(read_le(*this, offset, 2));
}

std::uint32_t ByteView::read_u32(std::uint64_t offset) const {
    return read_le(*this, offset, 4);
}

} // namespace qor
