// A bounds-checked little-endian reader over bytes that someone else owns.
#pragma once

#include <cstdint>

namespace qor {

struct ByteView {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;

    // The little-endian value at the byte offset; a read past the end fails.
    std::uint16_t read_u16(std::uint64_t offset) const;
    std::uint32_t read_u32(std::uint64_t offset) const;
};

} // namespace qor
