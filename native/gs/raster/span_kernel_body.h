// Eight pixels of one row at a time through the same pipeline as draw_pixel, in AVX2 lanes: the
// arithmetic of every step is the one-pixel kernel's, lane by lane, so both draw the same bytes. Memory
// is read for all lanes first and written lane by lane after, so the rasteriser uses a span only where
// no lane can read what another writes (span_fits, row_without_overlap). Include it after
// pixel_kernel_body.h, under the same target pragma.
#pragma once

namespace gs {

namespace {

// The attributes of up to eight consecutive pixels of a row, as the rasteriser stepped them.
struct SpanPixels {
    alignas(32) std::uint32_t z[8] = {};
    alignas(32) std::int32_t colour[4][8] = {};
    alignas(32) float u[8] = {}, v[8] = {};
};

inline bool span_layout(const Layout& l) {
    return is_32bit_kind(l.kind) || is_16bit_kind(l.kind);
}

// Whether a job's state can be drawn in spans at all. A texture read from local memory may be the
// frame itself, so it is drawn a pixel at a time.
inline bool span_fits(const PixelState& s) {
    return !s.texture_in_memory && span_layout(s.frame_layout) && (!s.zte || span_layout(s.depth_layout));
}

inline __m256i splat(std::uint32_t v) {
    return _mm256_set1_epi32(std::int32_t(v));
}

inline std::uint32_t lane_bits(__m256i mask) {
    return std::uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
}

// address_of for the eight pixels from (x, y) along the row. Within a page's width their offsets stand
// side by side in the swizzle table.
inline __m256i row_addresses(const Layout& l, std::uint32_t x, std::uint32_t y) {
    const __m256i xs = _mm256_add_epi32(splat(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const std::uint32_t row = (y & (l.page_height - 1)) << l.log2_page_width;
    const std::uint32_t column = x & (l.page_width - 1);
    const __m256i offset = column + 8 <= l.page_width
                               ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.table + row + column))
                               : _mm256_i32gather_epi32(reinterpret_cast<const int*>(l.table + row),
                                                        _mm256_and_si256(xs, splat(l.page_width - 1)), 4);
    const __m256i page = _mm256_add_epi32(splat((y >> l.log2_page_height) * l.pages_per_row),
                                          _mm256_srli_epi32(xs, int(l.log2_page_width)));
    return _mm256_and_si256(
        _mm256_add_epi32(_mm256_add_epi32(splat(l.base), _mm256_slli_epi32(page, 13)), offset),
        splat(memory_mask));
}

// The 32-bit words of local memory that hold eight pixels. The eight pixels of a span mostly lie in
// one 64-byte line (a column of a block): two loads and a permute then take the place of a gather.
inline __m256i words_at(const std::uint8_t* m, __m256i address) {
    const __m256i word_address = _mm256_and_si256(address, splat(memory_mask & ~3u));
    const std::uint32_t line = std::uint32_t(_mm256_cvtsi256_si32(word_address)) & ~63u;
    const __m256i outside = _mm256_andnot_si256(splat(63), _mm256_xor_si256(word_address, splat(line)));
    if (!_mm256_testz_si256(outside, outside))
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(m), word_address, 1);
    const __m256i index = _mm256_srli_epi32(_mm256_and_si256(word_address, splat(63)), 2);
    const __m256i low =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + line)), index);
    const __m256i high = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + line + 32)), index);
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high),
                                                _mm256_castsi256_ps(_mm256_slli_epi32(index, 28))));
}

// What read_depth reads (and the frame's old value) from the words that hold the pixels: 32 bits, 24
// of a 24-bit format, or 16.
inline __m256i pixels_in(const Layout& l, std::uint32_t psm, __m256i address, __m256i word) {
    if (is_32bit_kind(l.kind))
        return is_24bit(psm) ? _mm256_and_si256(word, splat(0xFFFFFF)) : word;
    const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(address, splat(2)), 3);
    return _mm256_and_si256(_mm256_srlv_epi32(word, shift), splat(0xFFFF));
}

// write_masked for the lanes set in lanes. A 32-bit buffer's words are merged in the vector from the
// words read before (no lane writes another's word) and stored whole.
inline void write_lanes(std::uint8_t* m, const Layout& l, __m256i address, __m256i value, __m256i mask,
                        __m256i word, std::uint32_t lanes) {
    alignas(32) std::uint32_t at[8], stored[8], masks[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), address);
    if (is_32bit_kind(l.kind)) {
        if (is_24bit(l.psm))
            mask = _mm256_and_si256(mask, splat(0xFFFFFF));
        _mm256_store_si256(reinterpret_cast<__m256i*>(stored),
                           _mm256_or_si256(_mm256_and_si256(value, mask), _mm256_andnot_si256(mask, word)));
        if (lanes == 0xFF) {
            // A whole span, the common case, in eight plain stores without the search for set lanes.
            _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                               _mm256_and_si256(address, splat(memory_mask & ~3u)));
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i)
                std::memcpy(m + at[i], &stored[i], 4);
            return;
        }
        for (; lanes; lanes &= lanes - 1) {
            const int i = std::countr_zero(lanes);
            store32(m, at[i], stored[i]);
        }
        return;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(stored), value);
    _mm256_store_si256(reinterpret_cast<__m256i*>(masks), mask);
    for (; lanes; lanes &= lanes - 1) {
        const int i = std::countr_zero(lanes);
        write_masked(m, l, at[i], stored[i], masks[i]);
    }
}

inline __m256i clamp255(__m256i c) {
    return _mm256_min_epi32(_mm256_max_epi32(c, _mm256_setzero_si256()), splat(255));
}

inline __m256 safe_coordinates(__m256 c) {
    const __m256 limit = _mm256_set1_ps(1e9f);
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(c, _mm256_set1_ps(-1e9f), _CMP_GE_OQ),
                                        _mm256_cmp_ps(c, limit, _CMP_LE_OQ));
    __m256 held = _mm256_and_ps(_mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_LT_OQ), _mm256_set1_ps(-1e9f));
    held = _mm256_blendv_ps(held, limit, _mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_GT_OQ));
    return _mm256_blendv_ps(held, c, inside);
}

// wrap() on eight coordinates of one axis.
inline __m256i wrap8(__m256i c, bool repeat, std::uint32_t mode, std::uint32_t size, std::uint32_t low,
                     std::uint32_t high) {
    if (!repeat) {
        const __m256i lo = splat(low), hi = splat(high);
        switch (mode) {
        case 1: // CLAMP
            c = _mm256_min_epi32(_mm256_max_epi32(c, _mm256_setzero_si256()), splat(size - 1));
            break;
        case 2: { // REGION_CLAMP: the upper bound first
            const __m256i above = _mm256_cmpgt_epi32(c, hi);
            c = _mm256_blendv_epi8(c, lo, _mm256_cmpgt_epi32(lo, c));
            c = _mm256_blendv_epi8(c, hi, above);
            break;
        }
        case 3: // REGION_REPEAT
            c = _mm256_or_si256(_mm256_and_si256(c, lo), hi);
            break;
        default:
            break;
        }
    }
    return _mm256_and_si256(c, splat(size - 1));
}
inline __m256i wrap_u8(const PixelState& s, __m256i c) {
    return wrap8(c, s.repeat_uv, s.wms, s.tex_width, s.minu, s.maxu);
}
inline __m256i wrap_v8(const PixelState& s, __m256i c) {
    return wrap8(c, s.repeat_uv, s.wmt, s.tex_height, s.minv, s.maxv);
}

inline __m256i texels8(const PixelState& s, __m256i u, __m256i v) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(s.texels),
                                  _mm256_add_epi32(_mm256_mullo_epi32(v, splat(s.tex_width)), u), 4);
}

// The texels at (u, v) and (u + 1, v) of eight pixels, u + 1 inside the row.
inline void texel_pairs(const PixelState& s, __m256i u, __m256i v, __m256i& left, __m256i& right) {
    const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(v, splat(s.tex_width)), u);
    const auto* base = reinterpret_cast<const long long*>(s.texels);
    const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(index), 4));
    const __m256 high =
        _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_extracti128_si256(index, 1), 4));
    // Pairs 0, 1 | 2, 3 and 4, 5 | 6, 7: the even words are the left texels, the odd ones the right.
    left = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0x88)), 0xD8);
    right = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8);
}

// (first x (256 - w) + second x w) >> 8 for the channel pairs R, B (mask 0x00FF00FF of the words) or
// G, A (the words shifted down a byte): every term fits a 16-bit lane.
inline __m256i lerp_pairs(__m256i first, __m256i second, __m256i keep, __m256i take) {
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(first, keep), _mm256_mullo_epi16(second, take)), 8);
}
inline __m256i both_halves(__m256i w) {
    return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}

// The texels at eight (u, v), nearest or filtered, as R, G, B, A.
template <bool Bilinear>
[[gnu::always_inline]] inline void sample8(const PixelState& s, const float* u_in, const float* v_in,
                                           __m256i t[4]) {
    const __m256 u = safe_coordinates(_mm256_load_ps(u_in));
    const __m256 v = safe_coordinates(_mm256_load_ps(v_in));
    const __m256i bytes = splat(0xFF);
    if constexpr (!Bilinear) {
        const __m256i word = texels8(s, wrap_u8(s, _mm256_cvttps_epi32(_mm256_floor_ps(u))),
                                     wrap_v8(s, _mm256_cvttps_epi32(_mm256_floor_ps(v))));
        for (int k = 0; k < 4; ++k)
            t[k] = _mm256_and_si256(_mm256_srli_epi32(word, 8 * k), bytes);
    } else {
        const __m256 half = _mm256_set1_ps(0.5f), scale = _mm256_set1_ps(256.0f);
        const __m256 fu = _mm256_sub_ps(u, half), fv = _mm256_sub_ps(v, half);
        const __m256 ful = _mm256_floor_ps(fu), fvl = _mm256_floor_ps(fv);
        const __m256i ul = _mm256_cvttps_epi32(ful), vl = _mm256_cvttps_epi32(fvl);
        const __m256i a =
            _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(fu, ful), scale)), bytes);
        const __m256i b =
            _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(fv, fvl), scale)), bytes);
        const __m256i one = splat(1);
        const __m256i u0 = wrap_u8(s, ul), u1 = wrap_u8(s, _mm256_add_epi32(ul, one));
        const __m256i v0 = wrap_v8(s, vl), v1 = wrap_v8(s, _mm256_add_epi32(vl, one));
        __m256i t00, t10, t01, t11;
        if (lane_bits(_mm256_cmpeq_epi32(u1, _mm256_add_epi32(u0, one))) == 0xFF) {
            // Every right texel is the one after its left: one 64-bit read takes both.
            texel_pairs(s, u0, v0, t00, t10);
            texel_pairs(s, u0, v1, t01, t11);
        } else {
            t00 = texels8(s, u0, v0), t10 = texels8(s, u1, v0);
            t01 = texels8(s, u0, v1), t11 = texels8(s, u1, v1);
        }
        const __m256i pair = splat(0x00FF00FF);
        const __m256i keep_a = both_halves(_mm256_sub_epi32(splat(256), a)), take_a = both_halves(a);
        const __m256i keep_b = both_halves(_mm256_sub_epi32(splat(256), b)), take_b = both_halves(b);
        auto pairs = [&](__m256i w, int shift) {
            return _mm256_and_si256(_mm256_srli_epi32(w, shift), pair);
        };
        const __m256i rb =
            lerp_pairs(lerp_pairs(pairs(t00, 0), pairs(t10, 0), keep_a, take_a),
                       lerp_pairs(pairs(t01, 0), pairs(t11, 0), keep_a, take_a), keep_b, take_b);
        const __m256i ga =
            lerp_pairs(lerp_pairs(pairs(t00, 8), pairs(t10, 8), keep_a, take_a),
                       lerp_pairs(pairs(t01, 8), pairs(t11, 8), keep_a, take_a), keep_b, take_b);
        const __m256i low = splat(0xFFFF);
        t[0] = _mm256_and_si256(rb, low);
        t[1] = _mm256_and_si256(ga, low);
        t[2] = _mm256_srli_epi32(rb, 16);
        t[3] = _mm256_srli_epi32(ga, 16);
    }
}

// texture_function on eight pixels; c holds the colour and receives the result.
inline void texture_function8(const PixelState& s, const __m256i t[4], __m256i c[4]) {
    const __m256i af = c[3];
    __m256i product[4];
    for (int k = 0; k < 4; ++k)
        product[k] = _mm256_srai_epi32(_mm256_mullo_epi32(t[k], c[k]), 7);
    switch (s.tfx) {
    case 0: // MODULATE
        for (int k = 0; k < 3; ++k)
            c[k] = clamp255(product[k]);
        if (s.tcc)
            c[3] = clamp255(product[3]);
        break;
    case 1: // DECAL
        for (int k = 0; k < 3; ++k)
            c[k] = t[k];
        if (s.tcc)
            c[3] = t[3];
        break;
    default: // HIGHLIGHT, HIGHLIGHT2
        for (int k = 0; k < 3; ++k)
            c[k] = clamp255(_mm256_add_epi32(af, product[k]));
        if (s.tcc)
            c[3] = clamp255(_mm256_add_epi32(af, t[3]));
        break;
    }
}

// alpha_passes on eight alphas, as a lane mask.
inline __m256i alpha_passes8(std::uint32_t test, __m256i as, std::int32_t ref) {
    const __m256i r = _mm256_set1_epi32(ref);
    const __m256i all = _mm256_set1_epi32(-1);
    switch (test) {
    case 0:
        return _mm256_setzero_si256();
    case 1:
        return all;
    case 2:
        return _mm256_cmpgt_epi32(r, as);
    case 3:
        return _mm256_xor_si256(_mm256_cmpgt_epi32(as, r), all);
    case 4:
        return _mm256_cmpeq_epi32(as, r);
    case 5:
        return _mm256_xor_si256(_mm256_cmpgt_epi32(r, as), all);
    case 6:
        return _mm256_cmpgt_epi32(as, r);
    default:
        return _mm256_xor_si256(_mm256_cmpeq_epi32(as, r), all);
    }
}

// destination() on eight frame pixels.
inline void destination8(const PixelState& s, __m256i p, __m256i cd[4]) {
    if (s.frame16) {
        cd[0] = _mm256_slli_epi32(_mm256_and_si256(p, splat(0x1F)), 3);
        cd[1] = _mm256_and_si256(_mm256_srli_epi32(p, 2), splat(0xF8));
        cd[2] = _mm256_and_si256(_mm256_srli_epi32(p, 7), splat(0xF8));
        cd[3] = _mm256_and_si256(_mm256_srli_epi32(p, 8), splat(0x80));
        return;
    }
    for (int k = 0; k < 4; ++k)
        cd[k] = _mm256_and_si256(_mm256_srli_epi32(p, 8 * k), splat(0xFF));
}

// blend() on eight pixels: the RGB of cs becomes the blended colour; its alpha stays.
inline void blend8(const PixelState& s, __m256i cs[4], const __m256i cd[4], __m256i where) {
    const std::uint32_t sel = std::uint32_t(s.alpha);
    const __m256i zero = _mm256_setzero_si256();
    auto colour = [&](std::uint32_t which, int k) { return which == 0 ? cs[k] : which == 1 ? cd[k] : zero; };
    const std::uint32_t c_sel = (sel >> 4) & 3;
    const __m256i c = c_sel == 0 ? cs[3] : c_sel == 1 ? cd[3] : splat(std::uint32_t(s.alpha >> 32) & 0xFF);
    __m256i rgb[3];
    for (int k = 0; k < 3; ++k) {
        const __m256i difference = _mm256_sub_epi32(colour(sel & 3, k), colour((sel >> 2) & 3, k));
        rgb[k] = clamp255(_mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(difference, c), 7),
                                           colour((sel >> 6) & 3, k)));
    }
    for (int k = 0; k < 3; ++k)
        cs[k] = _mm256_blendv_epi8(cs[k], rgb[k], where);
}

// pack() on eight pixels. The 32-bit form saturates as the one-pixel kernel's two packs do: to 16 bits
// unsigned, then from 16 bits signed to 8.
inline __m256i pack8(const PixelState& s, const __m256i c[4]) {
    if (s.frame16)
        return _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(c[3], splat(0x80)), 8),
                            _mm256_slli_epi32(_mm256_srai_epi32(c[2], 3), 10)),
            _mm256_or_si256(_mm256_slli_epi32(_mm256_srai_epi32(c[1], 3), 5), _mm256_srai_epi32(c[0], 3)));
    __m256i word = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
        const __m256i wide = _mm256_min_epi32(_mm256_max_epi32(c[k], _mm256_setzero_si256()), splat(0xFFFF));
        const __m256i negative16 = _mm256_cmpgt_epi32(wide, splat(0x7FFF));
        const __m256i byte = _mm256_andnot_si256(negative16, _mm256_min_epi32(wide, splat(255)));
        word = _mm256_or_si256(word, _mm256_slli_epi32(byte, 8 * k));
    }
    return word;
}

// The pixels x..x + count - 1 of row y (count 1..8), as draw_pixel draws each; returns how many
// draw_pixel would have called written.
template <KernelKind K>
[[gnu::always_inline]] inline std::uint32_t draw_span(const PixelState& s, std::uint32_t x, std::uint32_t y,
                                                      std::uint32_t count, const SpanPixels& p) {
    constexpr bool textured = K != KernelKind::untextured && K != KernelKind::untextured_blended;
    constexpr bool bilinear = K == KernelKind::bilinear || K == KernelKind::bilinear_blended;
    constexpr bool blended = K == KernelKind::bilinear_blended || K == KernelKind::nearest_blended ||
                             K == KernelKind::untextured_blended;
    std::uint8_t* m = memory();
    const __m256i all = _mm256_set1_epi32(-1);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i live = _mm256_cmpgt_epi32(splat(count), lane);

    const __m256i z = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.z));
    const __m256i zs = s.zpsm == psm_z24   ? _mm256_srli_epi32(z, 8)
                       : s.zpsm == psm_z32 ? z
                                           : _mm256_srli_epi32(z, 16);
    __m256i depth_address = _mm256_setzero_si256(), depth_word = _mm256_setzero_si256();
    if (s.zte) {
        if (s.ztst == 0)
            return 0;
        depth_address = row_addresses(s.depth_layout, x, y);
        // The words are read when the test or a write that keeps some of their bits needs them.
        if (s.ztst >= 2 || !is_32bit_kind(s.depth_layout.kind) || is_24bit(s.depth_layout.psm))
            depth_word = words_at(m, depth_address);
        if (s.ztst >= 2) {
            const __m256i stored = pixels_in(s.depth_layout, s.depth_layout.psm, depth_address, depth_word);
            // GEQUAL fails where zs < stored; GREATER where stored >= zs.
            const __m256i passes =
                s.ztst == 2 ? _mm256_cmpeq_epi32(_mm256_max_epu32(zs, stored), zs)
                            : _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(stored, zs), stored), all);
            live = _mm256_and_si256(live, passes);
        }
    }

    const __m256i frame_address = row_addresses(s.frame_layout, x, y);
    const __m256i frame_word = words_at(m, frame_address);
    const __m256i old = pixels_in(s.frame_layout, s.fpsm, frame_address, frame_word);
    if (s.date) {
        const __m256i bit = _mm256_and_si256(_mm256_srli_epi32(old, s.frame16 ? 15 : 31), splat(1));
        live = _mm256_and_si256(live, _mm256_cmpeq_epi32(bit, splat(s.datm)));
    }
    if (lane_bits(live) == 0)
        return 0;

    __m256i c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.colour[k]));
    if constexpr (textured) {
        __m256i t[4];
        sample8<bilinear>(s, p.u, p.v, t);
        texture_function8(s, t, c);
    } else {
        for (int k = 0; k < 4; ++k)
            c[k] = clamp255(c[k]);
    }

    __m256i frame_write = live, depth_write = live, protect = _mm256_setzero_si256();
    if (s.ate) {
        const __m256i fails = _mm256_andnot_si256(alpha_passes8(s.atst, c[3], std::int32_t(s.aref)), live);
        switch (s.afail) {
        case 0: // KEEP
            live = frame_write = depth_write = _mm256_andnot_si256(fails, live);
            break;
        case 1: // FB_ONLY
            depth_write = _mm256_andnot_si256(fails, live);
            break;
        case 2: // ZB_ONLY
            frame_write = _mm256_andnot_si256(fails, live);
            break;
        default: // RGB_ONLY
            protect = _mm256_and_si256(fails, splat(s.frame16 ? 0x8000 : 0xFF000000));
            depth_write = _mm256_andnot_si256(fails, live);
            break;
        }
    }

    if constexpr (blended) {
        const __m256i where =
            s.pabe ? _mm256_cmpeq_epi32(_mm256_and_si256(c[3], splat(0x80)), splat(0x80)) : all;
        __m256i cd[4];
        destination8(s, old, cd);
        blend8(s, c, cd, where);
    }
    if (s.fba)
        c[3] = _mm256_or_si256(c[3], splat(0x80));

    write_lanes(m, s.frame_layout, frame_address, pack8(s, c),
                _mm256_xor_si256(_mm256_or_si256(splat(s.fbmsk), protect), all), frame_word,
                lane_bits(frame_write));
    if (s.zte && !s.zmsk)
        write_lanes(m, s.depth_layout, depth_address, zs, all, depth_word, lane_bits(depth_write));
    return std::uint32_t(std::popcount(lane_bits(live)));
}

// Whether the spans of row y from x0 to x1 may read all their lanes before writing any: the row's
// frame pages are not its depth pages. Along a row the pages of either buffer run upwards from those of
// its first pixel to those of its last, so two ranges are compared; a range that wraps round the end of
// memory counts as meeting the other.
inline bool row_without_overlap(const PixelState& s, std::uint32_t x0, std::uint32_t x1, std::uint32_t y) {
    if (!s.zte)
        return true;
    const std::uint32_t f0 = page_of(address_of(s.frame_layout, x0, y));
    const std::uint32_t f1 = page_of(address_of(s.frame_layout, x1, y));
    const std::uint32_t d0 = page_of(address_of(s.depth_layout, x0, y));
    const std::uint32_t d1 = page_of(address_of(s.depth_layout, x1, y));
    return f0 <= f1 && d0 <= d1 && (f1 < d0 || d1 < f0);
}

} // namespace

} // namespace gs
