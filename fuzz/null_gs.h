// The GS behind its front doors for the hardware fuzz targets: every call is taken and nothing is drawn,
// but image data is read whole, so a read outside its buffer shows.
#pragma once

#include "native/gs/gs.h"

#include <cstring>

namespace qor::fuzz {

struct NullGs : gs::FrontDoors {
    void WriteRegister(std::uint32_t, std::uint64_t) override {}
    void WriteStq(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void WriteImageData(const std::uint8_t* bytes, std::size_t length) override {
        volatile std::uint8_t sink = 0;
        for (std::size_t i = 0; i < length; ++i)
            sink = sink ^ bytes[i];
    }
    std::uint64_t ReadPrivileged(std::uint32_t, std::uint32_t) override { return 0; }
    void WritePrivileged(std::uint32_t, std::uint64_t, std::uint32_t) override {}
    std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size) override {
        std::memset(destination, 0xEE, size);
        return size;
    }
};

// Puts a NullGs behind the front doors, once per process.
inline void install_null_gs() {
    static NullGs null_gs;
    static const bool installed = (gs::testing::install_front_doors(&null_gs), true);
    (void)installed;
}

} // namespace qor::fuzz
