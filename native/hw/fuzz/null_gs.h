// The GS's front doors for the hardware floor's fuzz targets: every call is taken and nothing is drawn,
// so only the hardware floor is built. A target includes this once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gs {
void WriteRegister(std::uint32_t, std::uint64_t) {}
void WriteStq(std::uint32_t, std::uint32_t, std::uint32_t) {}
void WriteImageData(const std::uint8_t* bytes, std::size_t length) {
    // Touch the bytes, so a read outside the buffer shows.
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < length; ++i)
        sink = sink ^ bytes[i];
}
std::uint64_t ReadPrivileged(std::uint32_t, std::uint32_t) {
    return 0;
}
void WritePrivileged(std::uint32_t, std::uint64_t, std::uint32_t) {}
std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size) {
    std::memset(destination, 0xEE, size);
    return size;
}
} // namespace gs
