#include "native/gs/raster/pixel_kernels.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

// The kernels work on vector lanes of the x86-64-v3 level. Only what this file defines below takes
// it: inline functions of the headers above stay at the program's own level wherever the linker
// keeps a copy of them. Clang takes the level as an attribute on every function of the region.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("arch=x86-64-v3"))), apply_to = function)
#else
#pragma GCC target("arch=x86-64-v3")
#endif

#include "native/gs/raster/pixel_kernel_body.h"

namespace gs {

template <KernelKind K>
bool PixelKernel(const PixelState& s, std::uint32_t x, std::uint32_t y, std::uint32_t z,
                 const std::int32_t colour[4], float u, float v) {
    return draw_pixel<K>(s, x, y, z, colour, u, v);
}

template bool PixelKernel<KernelKind::bilinear_blended>(const PixelState&, std::uint32_t, std::uint32_t,
                                                        std::uint32_t, const std::int32_t[4], float, float);
template bool PixelKernel<KernelKind::bilinear>(const PixelState&, std::uint32_t, std::uint32_t,
                                                std::uint32_t, const std::int32_t[4], float, float);
template bool PixelKernel<KernelKind::nearest_blended>(const PixelState&, std::uint32_t, std::uint32_t,
                                                       std::uint32_t, const std::int32_t[4], float, float);
template bool PixelKernel<KernelKind::nearest>(const PixelState&, std::uint32_t, std::uint32_t, std::uint32_t,
                                               const std::int32_t[4], float, float);
template bool PixelKernel<KernelKind::untextured_blended>(const PixelState&, std::uint32_t, std::uint32_t,
                                                          std::uint32_t, const std::int32_t[4], float, float);
template bool PixelKernel<KernelKind::untextured>(const PixelState&, std::uint32_t, std::uint32_t,
                                                  std::uint32_t, const std::int32_t[4], float, float);

PixelKernelFunction KernelFunction(KernelKind kind) {
    constexpr PixelKernelFunction kernels[] = {
        PixelKernel<KernelKind::bilinear_blended>,   PixelKernel<KernelKind::bilinear>,
        PixelKernel<KernelKind::nearest_blended>,    PixelKernel<KernelKind::nearest>,
        PixelKernel<KernelKind::untextured_blended>, PixelKernel<KernelKind::untextured>,
    };
    return kernels[std::size_t(kind)];
}

} // namespace gs

#if defined(__clang__)
#pragma clang attribute pop
#endif
