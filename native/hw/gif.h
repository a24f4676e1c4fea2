// GIF packets: the GS register writes and image data that PATH1, PATH2 and PATH3 carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor {

struct GifStats {
    std::uint64_t tags = 0; // GIF tags read
    std::uint64_t image_bytes = 0;
    std::uint64_t prim_writes = 0;
    std::uint64_t vertices = 0; // writes of XYZ2, XYZF2, XYZ3 and XYZF3
    std::uint64_t kicks = 0;    // drawing kicks: writes of XYZ2 and XYZF2
    std::uint64_t xgkicks = 0;  // PATH1 packets sent by VU1
};

extern GifStats gif_stats;

inline constexpr std::size_t gs_register_count = 128;

// Per GS register number: how often it was written, and its last value.
struct GsRegisterWrites {
    std::array<std::uint64_t, gs_register_count> counts{};
    std::array<std::uint64_t, gs_register_count> last{};
};

extern GsRegisterWrites gs_register_writes;

// The GIF's paths by index: 1 from VU1 (XGKICK) and VIF1's DIRECT, 2 the GIF's own DMA channel.
inline constexpr std::uint32_t gif_path_vu1 = 1;
inline constexpr std::uint32_t gif_path_dma = 2;

// Parses the GIF packets of the bytes that arrived on the path.
void gif_process(std::uint32_t path, const std::uint8_t* bytes, std::size_t length);

} // namespace qor
