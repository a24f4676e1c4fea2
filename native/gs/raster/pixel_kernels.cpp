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

namespace gs {

namespace {

// Wraps an integer texel coordinate on one axis.
inline std::uint32_t wrap(std::int32_t c, std::uint32_t mode, std::uint32_t size, std::int32_t low,
                          std::int32_t high) {
    switch (mode) {
    case 1: // CLAMP
        c = c < 0 ? 0 : c > std::int32_t(size) - 1 ? std::int32_t(size) - 1 : c;
        break;
    case 2: // REGION_CLAMP: the upper bound first
        c = c > high ? high : c < low ? low : c;
        break;
    case 3: // REGION_REPEAT
        c = (c & low) | high;
        break;
    default:
        break;
    }
    return std::uint32_t(c) & (size - 1);
}

inline std::uint32_t wrap_u(const PixelState& s, std::int32_t c) {
    return s.repeat_uv ? std::uint32_t(c) & (s.tex_width - 1)
                       : wrap(c, s.wms, s.tex_width, std::int32_t(s.minu), std::int32_t(s.maxu));
}
inline std::uint32_t wrap_v(const PixelState& s, std::int32_t c) {
    return s.repeat_uv ? std::uint32_t(c) & (s.tex_height - 1)
                       : wrap(c, s.wmt, s.tex_height, std::int32_t(s.minv), std::int32_t(s.maxv));
}

inline std::uint32_t texel_word(const PixelState& s, const std::uint8_t* m, std::uint32_t u,
                                std::uint32_t v) {
    return s.texture_in_memory ? load32(m, address_of(s.texture_layout, u, v))
                               : s.texels[std::size_t(v) * s.tex_width + u];
}

inline __m128i channels(std::uint32_t word) {
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(word)));
}

// (first x (256 - w) + second x w) >> 8 per channel, for two texel words: their bytes interleaved as
// 16-bit lanes meet the weight pair in one multiply-add.
inline __m128i lerp_words(std::uint32_t first, std::uint32_t second, __m128i weights) {
    const __m128i pairs =
        _mm_cvtepu8_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(first)), _mm_cvtsi32_si128(int(second))));
    return _mm_srli_epi32(_mm_madd_epi16(pairs, weights), 8);
}

inline __m128i weight_pair(std::int32_t w) {
    return _mm_set1_epi32((w << 16) | (256 - w));
}

inline __m128i clamp255(__m128i c) {
    return _mm_min_epi32(_mm_max_epi32(c, _mm_setzero_si128()), _mm_set1_epi32(255));
}

// The texel at (u, v), nearest or filtered.
template <bool Bilinear> __m128i sample(const PixelState& s, const std::uint8_t* m, float u, float v) {
    u = SafeCoordinate(u);
    v = SafeCoordinate(v);
    if constexpr (!Bilinear) {
        return channels(
            texel_word(s, m, wrap_u(s, std::int32_t(std::floor(u))), wrap_v(s, std::int32_t(std::floor(v)))));
    } else {
        const float fu = u - 0.5f, fv = v - 0.5f;
        const float ful = std::floor(fu), fvl = std::floor(fv);
        const std::int32_t ul = std::int32_t(ful), vl = std::int32_t(fvl);
        const std::int32_t a = std::min(std::int32_t((fu - ful) * 256.0f), 255);
        const std::int32_t b = std::min(std::int32_t((fv - fvl) * 256.0f), 255);
        const std::uint32_t u0 = wrap_u(s, ul), u1 = wrap_u(s, ul + 1);
        const std::uint32_t v0 = wrap_v(s, vl), v1 = wrap_v(s, vl + 1);
        const __m128i wa = weight_pair(a);
        const __m128i top = lerp_words(texel_word(s, m, u0, v0), texel_word(s, m, u1, v0), wa);
        const __m128i bottom = lerp_words(texel_word(s, m, u0, v1), texel_word(s, m, u1, v1), wa);
        // Top and bottom channels side by side as 16-bit pairs for the vertical step.
        const __m128i pairs =
            _mm_shuffle_epi8(_mm_packus_epi32(top, bottom),
                             _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
        return _mm_srli_epi32(_mm_madd_epi16(pairs, weight_pair(b)), 8);
    }
}

// The texture function on texel t and colour f.
inline __m128i texture_function(const PixelState& s, __m128i t, __m128i f) {
    const __m128i af = _mm_shuffle_epi32(f, 0xFF);
    const __m128i product = _mm_srai_epi32(_mm_mullo_epi32(t, f), 7);
    __m128i rgb, alpha;
    switch (s.tfx) {
    case 0: // MODULATE
        rgb = clamp255(product);
        alpha = s.tcc ? rgb : f;
        break;
    case 1: // DECAL
        rgb = t;
        alpha = s.tcc ? t : f;
        break;
    default: // HIGHLIGHT, HIGHLIGHT2
        rgb = clamp255(_mm_add_epi32(af, product));
        alpha = s.tcc ? clamp255(_mm_add_epi32(af, t)) : f;
        break;
    }
    return _mm_blend_epi32(rgb, alpha, 0x8);
}

inline bool alpha_passes(std::uint32_t test, std::int32_t as, std::int32_t ref) {
    switch (test) {
    case 0:
        return false;
    case 1:
        return true;
    case 2:
        return as < ref;
    case 3:
        return as <= ref;
    case 4:
        return as == ref;
    case 5:
        return as >= ref;
    case 6:
        return as > ref;
    default:
        return as != ref;
    }
}

// The destination colour of a frame pixel.
inline __m128i destination(const PixelState& s, std::uint32_t p) {
    if (s.frame16)
        return _mm_setr_epi32(std::int32_t((p & 0x1F) << 3), std::int32_t((p >> 2) & 0xF8),
                              std::int32_t((p >> 7) & 0xF8), std::int32_t((p >> 8) & 0x80));
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(p)));
}

inline __m128i blend(const PixelState& s, __m128i cs, __m128i cd) {
    // The selectors are the same for every pixel of a primitive, so these branches predict.
    const std::uint32_t sel = std::uint32_t(s.alpha);
    auto colour = [&](std::uint32_t which) {
        return which == 0 ? cs : which == 1 ? cd : _mm_setzero_si128();
    };
    const std::uint32_t c_sel = (sel >> 4) & 3;
    const __m128i c = c_sel == 0   ? _mm_shuffle_epi32(cs, 0xFF)
                      : c_sel == 1 ? _mm_shuffle_epi32(cd, 0xFF)
                                   : _mm_set1_epi32(std::int32_t((s.alpha >> 32) & 0xFF));
    const __m128i difference = _mm_sub_epi32(colour(sel & 3), colour((sel >> 2) & 3));
    const __m128i rgb =
        clamp255(_mm_add_epi32(_mm_srai_epi32(_mm_mullo_epi32(difference, c), 7), colour((sel >> 6) & 3)));
    return _mm_blend_epi32(rgb, cs, 0x8);
}

inline std::uint32_t pack(const PixelState& s, __m128i c) {
    if (s.frame16) {
        alignas(16) std::int32_t ch[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ch), c);
        return std::uint32_t(((ch[3] & 0x80) << 8) | ((ch[2] >> 3) << 10) | ((ch[1] >> 3) << 5) |
                             (ch[0] >> 3));
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(c, c), _mm_setzero_si128());
    return std::uint32_t(_mm_cvtsi128_si32(bytes));
}

} // namespace

template <KernelKind K>
bool PixelKernel(const PixelState& s, std::uint32_t x, std::uint32_t y, std::uint32_t z,
                 const std::int32_t colour[4], float u, float v) {
    constexpr bool textured = K != KernelKind::untextured && K != KernelKind::untextured_blended;
    constexpr bool bilinear = K == KernelKind::bilinear || K == KernelKind::bilinear_blended;
    constexpr bool blended = K == KernelKind::bilinear_blended || K == KernelKind::nearest_blended ||
                             K == KernelKind::untextured_blended;
    std::uint8_t* m = memory();

    // Depth: scaled to the buffer's format, then tested.
    const std::uint32_t zs = s.zpsm == psm_z24 ? z >> 8 : s.zpsm == psm_z32 ? z : z >> 16;
    std::uint32_t depth_address = 0;
    if (s.zte) {
        depth_address = address_of(s.depth_layout, x, y);
        if (s.ztst == 0)
            return false;
        if (s.ztst >= 2) {
            const std::uint32_t stored = read_depth(m, s.depth_layout, depth_address);
            if (s.ztst == 2 ? zs < stored : stored >= zs)
                return false;
        }
    }

    const std::uint32_t frame_address = address_of(s.frame_layout, x, y);
    const bool frame32 = is_32bit_kind(s.frame_layout.kind);
    const std::uint32_t old = frame32
                                  ? load32(m, frame_address) & (is_24bit(s.fpsm) ? 0xFFFFFFu : 0xFFFFFFFFu)
                                  : load16(m, frame_address);
    if (s.date && ((s.frame16 ? old >> 15 : old >> 31) & 1) != s.datm)
        return false;

    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour));
    if constexpr (textured)
        c = texture_function(s, sample<bilinear>(s, m, u, v), c);
    else
        c = clamp255(c);

    std::uint32_t protect = 0;
    bool depth_write = true;
    if (s.ate && !alpha_passes(s.atst, _mm_extract_epi32(c, 3), std::int32_t(s.aref))) {
        switch (s.afail) {
        case 0: // KEEP
            return false;
        case 1: // FB_ONLY
            depth_write = false;
            break;
        case 2: // ZB_ONLY
            if (s.zte && !s.zmsk)
                write_masked(m, s.depth_layout, depth_address, zs, 0xFFFFFFFF);
            return true;
        default: // RGB_ONLY
            protect = s.frame16 ? 0x8000 : 0xFF000000;
            depth_write = false;
            break;
        }
    }

    if constexpr (blended)
        if (!s.pabe || (_mm_extract_epi32(c, 3) & 0x80))
            c = blend(s, c, destination(s, old));
    if (s.fba)
        c = _mm_insert_epi32(c, _mm_extract_epi32(c, 3) | 0x80, 3);

    write_masked(m, s.frame_layout, frame_address, pack(s, c), ~(s.fbmsk | protect));
    if (depth_write && s.zte && !s.zmsk)
        write_masked(m, s.depth_layout, depth_address, zs, 0xFFFFFFFF);
    return true;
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
