// The GIF: the packets of its three paths become GS register writes, ST+Q writes and image data.
// PATH1 comes from VU1 data memory (XGKICK), PATH2 from VIF1 (DIRECT, DIRECTHL), PATH3 from the GIF's
// own DMA channel. Each path keeps its place in a packet, so one may span several transfers.
#pragma once

#include "common/abi/callbacks.h"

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

// The GIF's paths by index: 0 PATH1 from VU1 (XGKICK), 1 PATH2 from VIF1's DIRECT, 2 PATH3 the GIF's
// own DMA channel.
inline constexpr std::uint32_t gif_path_xgkick = 0;
inline constexpr std::uint32_t gif_path_vu1 = 1;
inline constexpr std::uint32_t gif_path_dma = 2;
inline constexpr std::uint32_t gif_path_count = 3;

// Where a path stands in its packet.
struct GifPathState {
    std::int32_t loops_left = 0; // of the current tag; 0: the next quadword is a tag
    std::int32_t nreg = 0;       // 1-16
    std::uint32_t flg = 0;       // 0 PACKED, 1 REGLIST, 2 and 3 IMAGE
    std::int32_t index = 0;      // of the current register descriptor
    std::uint64_t regs = 0;      // descriptor k in bits 4k..4k+3
    std::uint8_t eop = 0;
    std::uint64_t image_left = 0; // quadwords
};

extern std::array<GifPathState, gif_path_count> gif_paths;

// Parses the whole quadwords of the bytes that arrived on the path; a trailing part is ignored.
void gif_process(std::uint32_t path, const std::uint8_t* bytes, std::size_t length);

// A GS register write, counted per register.
void gs_write_reg(std::uint32_t number, std::uint64_t value);

// PATH1: for the layout's XGKICK code, the packet at quadword (VI value & 0x3FF) of VU1 data memory,
// read wrapping inside it, at most 4096 quadwords.
void vu1_xgkick(GuestContextPtr state, std::uint32_t code, std::uint32_t vi_value) noexcept;

// Quadwords one XGKICK reads at the most.
inline constexpr std::uint32_t xgkick_quadword_limit = 4096;

namespace testing {
// The paths, the counters and the tag log as at start.
void reset_gif();
} // namespace testing

} // namespace qor
