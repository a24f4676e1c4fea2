// The pixel kernels: the whole GS pixel pipeline for one pixel of a software primitive, in six
// specialisations by texture mode and blending, so no pixel tests either.
#pragma once

#include "native/gs/raster/pixel_state.h"

#include <cstdint>

namespace gs {

// Draws one pixel: depth z over the full 32-bit range, colour R, G, B, A not yet clamped, u and v in
// texel units (textured kernels only). False when nothing at all was written.
template <KernelKind K>
bool PixelKernel(const PixelState& state, std::uint32_t x, std::uint32_t y, std::uint32_t z,
                 const std::int32_t colour[4], float u, float v);

using PixelKernelFunction = bool (*)(const PixelState&, std::uint32_t, std::uint32_t, std::uint32_t,
                                     const std::int32_t[4], float, float);
PixelKernelFunction KernelFunction(KernelKind kind);

// A texture coordinate as a float that converts to an integer safely: NaN gives 0, and anything beyond
// a billion texels (infinities among them) is held there.
inline float SafeCoordinate(float c) {
    constexpr float limit = 1e9f;
    if (c >= -limit && c <= limit)
        return c;
    return c > 0 ? limit : c < 0 ? -limit : 0.0f;
}

} // namespace gs
