#include "native/gs/raster/rasteriser.h"

#include "native/gs/raster/pixel_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <immintrin.h>

// The rows call the kernels inline, at the kernels' x86-64-v3 level (see pixel_kernels.cpp).
#pragma GCC target("arch=x86-64-v3")

#include "native/gs/raster/pixel_kernel_body.h"
#include "native/gs/raster/span_kernel_body.h"

namespace gs {

namespace {

thread_local std::uint64_t shaded_pixels = 0;

// Frame and depth pixels lie in swizzled blocks the processor cannot predict: each 8-pixel run of a row
// starts a new cache line, so the row asks for the lines some pixels ahead, and for its first ones all
// at once before it starts.
constexpr std::int32_t prefetch_distance = 64;
inline void prefetch_pixels(const PixelState& s, const std::uint8_t* m, std::int32_t x, std::int32_t y) {
    _mm_prefetch(
        reinterpret_cast<const char*>(m + address_of(s.frame_layout, std::uint32_t(x), std::uint32_t(y))),
        _MM_HINT_T0);
    if (s.zte)
        _mm_prefetch(
            reinterpret_cast<const char*>(m + address_of(s.depth_layout, std::uint32_t(x), std::uint32_t(y))),
            _MM_HINT_T0);
}
inline void prefetch_row_start(const PixelState& s, const std::uint8_t* m, std::int32_t first,
                               std::int32_t last, std::int32_t y) {
    for (std::int32_t x = first; x <= std::min(last, first + prefetch_distance - 1); x += 8)
        prefetch_pixels(s, m, x, y);
}

// Off only in benchmarks that set the one-pixel path beside the spans.
std::atomic<bool> spans_on{true};

// The pixels x..x + count - 1 of row y: in one span where the row's lanes cannot see each other's
// writes, else one pixel at a time.
template <KernelKind K>
std::uint64_t draw_pixels(const PixelState& s, bool spans, std::uint32_t x, std::uint32_t y,
                          std::uint32_t count, const SpanPixels& p) {
    if (spans)
        return draw_span<K>(s, x, y, count, p);
    std::uint64_t written = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t colour[4] = {p.colour[0][i], p.colour[1][i], p.colour[2][i], p.colour[3][i]};
        written += draw_pixel<K>(s, x + i, y, p.z[i], colour, p.u[i], p.v[i]);
    }
    return written;
}

// Spans end where a run of eight aligned columns ends: a run lies in one cache line of a 32-bit frame
// and within one page's width.
inline std::int32_t span_length(std::int32_t x, std::int32_t last) {
    return std::min(8 - (x & 7), last - x + 1);
}

template <KernelKind K>
std::uint64_t sprite_rows(const Job& j, std::int32_t first_row, std::int32_t last_row) {
    const PixelState& s = j.state;
    const std::uint8_t* m = memory();
    const bool spans = spans_on.load(std::memory_order_relaxed) && span_fits(s);
    const float du = (j.ub - j.ua) / j.width;
    SpanPixels p;
    for (std::uint32_t i = 0; i < 8; ++i) {
        p.z[i] = j.z;
        for (int k = 0; k < 4; ++k)
            p.colour[k][i] = j.colour[k];
    }
    std::uint64_t written = 0;
    for (std::int32_t y = first_row; y <= last_row; ++y) {
        const float v = j.va + (float(16 * y - j.top) / j.height) * (j.vb - j.va);
        shaded_pixels += std::uint64_t(j.x1 - j.x0 + 1);
        const bool row_spans =
            spans && row_without_overlap(s, std::uint32_t(j.x0), std::uint32_t(j.x1), std::uint32_t(y));
        prefetch_row_start(s, m, j.x0, j.x1, y);
        for (std::int32_t x = j.x0, count; x <= j.x1; x += count) {
            if (x + prefetch_distance <= j.x1)
                prefetch_pixels(s, m, x + prefetch_distance, y);
            count = span_length(x, j.x1);
            for (std::int32_t i = 0; i < count; ++i) {
                p.u[i] = float(16 * (x + std::int32_t(i)) - j.left) * du + j.ua;
                p.v[i] = v;
            }
            written +=
                draw_pixels<K>(s, row_spans, std::uint32_t(x), std::uint32_t(y), std::uint32_t(count), p);
        }
    }
    return written;
}

// An attribute at the row's first pixel and its step per pixel, from the weights of vertices 0 and 1.
struct Interpolation {
    double w0, w1, step0, step1;
    double start(double a0, double a1, double a2) const { return a2 + w0 * (a0 - a2) + w1 * (a1 - a2); }
    double step(double a0, double a1, double a2) const { return step0 * (a0 - a2) + step1 * (a1 - a2); }
};

// The depth of four pixels as the one-pixel rows convert it: below 0 (and NaN) is 0, above the 32 bits
// their largest value, else the integer part.
inline __m128i depth_words(__m256d z) {
    const __m256d held = _mm256_min_pd(_mm256_max_pd(z, _mm256_setzero_pd()), _mm256_set1_pd(4294967295.0));
    const __m256d below = _mm256_sub_pd(_mm256_floor_pd(held), _mm256_set1_pd(2147483648.0));
    return _mm_xor_si128(_mm256_cvttpd_epi32(below), _mm_set1_epi32(std::int32_t(0x80000000u)));
}

// The attributes and depth of pixel count of a short span, where the next span starts; the index is a
// constant in each step, so the pixels' values stay in registers.
template <int N>
inline void go_on_from(std::int32_t count, const __m256 by_pixel[8], const double depth[8],
                       __m256& attributes, double& z) {
    if constexpr (N < 8) {
        if (count == N) {
            attributes = by_pixel[N];
            z = depth[N];
            return;
        }
        go_on_from<N + 1>(count, by_pixel, depth, attributes, z);
    }
}

// Rows of eight floats into columns: out[k] holds element k of every row.
inline void transpose8(const __m256 rows[8], __m256 out[8]) {
    __m256 r[8], t[8];
    for (int i = 0; i < 8; ++i)
        r[i] = rows[i];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        r[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
        r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = _mm256_permute2f128_ps(r[i], r[i + 4], 0x20);
        out[i + 4] = _mm256_permute2f128_ps(r[i], r[i + 4], 0x31);
    }
}

template <KernelKind K> std::uint64_t triangle_row(const Job& j, std::int32_t y) {
    constexpr bool textured = K != KernelKind::untextured && K != KernelKind::untextured_blended;
    const PixelState& s = j.state;

    // The span: where all three edge functions are at least 0, by exact integer division.
    std::int64_t e[3];
    std::int64_t first = j.x0, last = j.x1;
    for (int k = 0; k < 3; ++k) {
        const Edge& edge = j.edges[k];
        e[k] = edge.value + std::int64_t(y - j.y0) * edge.dy;
        if (edge.dx <= 0 && e[k] < 0)
            return 0;
        if (edge.dx < 0 && e[k] >= 0)
            last = std::min(last, j.x0 + e[k] / -edge.dx);
        else if (edge.dx > 0 && e[k] < 0)
            first = std::max(first, j.x0 + (-e[k] + edge.dx - 1) / edge.dx);
    }
    if (last < first)
        return 0;

    const Vertex &a0 = j.vertices[0], &a1 = j.vertices[1], &a2 = j.vertices[2];
    const std::int64_t offset = first - j.x0;
    const Interpolation in{double(e[0] + j.edges[0].dx * offset) * j.inverse_area,
                           double(e[1] + j.edges[1].dx * offset) * j.inverse_area,
                           double(j.edges[0].dx) * j.inverse_area, double(j.edges[1].dx) * j.inverse_area};
    double z = in.start(a0.z, a1.z, a2.z);
    const double z_step = in.step(a0.z, a1.z, a2.z);
    float c[4] = {float(in.start(a0.r, a1.r, a2.r)), float(in.start(a0.g, a1.g, a2.g)),
                  float(in.start(a0.b, a1.b, a2.b)), float(in.start(a0.a, a1.a, a2.a))};
    const float c_step[4] = {float(in.step(a0.r, a1.r, a2.r)), float(in.step(a0.g, a1.g, a2.g)),
                             float(in.step(a0.b, a1.b, a2.b)), float(in.step(a0.a, a1.a, a2.a))};
    // U and V with FST, else S, T and Q.
    float t[3] = {}, t_step[3] = {};
    if constexpr (textured) {
        if (s.fst) {
            t[0] = float(in.start(a0.u, a1.u, a2.u)), t_step[0] = float(in.step(a0.u, a1.u, a2.u));
            t[1] = float(in.start(a0.v, a1.v, a2.v)), t_step[1] = float(in.step(a0.v, a1.v, a2.v));
        } else {
            t[0] = float(in.start(a0.s, a1.s, a2.s)), t_step[0] = float(in.step(a0.s, a1.s, a2.s));
            t[1] = float(in.start(a0.t, a1.t, a2.t)), t_step[1] = float(in.step(a0.t, a1.t, a2.t));
            t[2] = float(in.start(a0.q, a1.q, a2.q)), t_step[2] = float(in.step(a0.q, a1.q, a2.q));
        }
    }
    const float width = float(s.tex_width), height = float(s.tex_height);

    shaded_pixels += std::uint64_t(last - first + 1);
    std::uint64_t written = 0;
    const std::uint8_t* m = memory();
    const bool spans = spans_on.load(std::memory_order_relaxed) && span_fits(s) &&
                       row_without_overlap(s, std::uint32_t(first), std::uint32_t(last), std::uint32_t(y));
    SpanPixels p;
    // The colour and texture attributes side by side, stepped in one add a pixel: each lane adds as
    // its attribute's own float would, so the values are the same.
    const __m256 step =
        _mm256_setr_ps(c_step[0], c_step[1], c_step[2], c_step[3], t_step[0], t_step[1], t_step[2], 0.0f);
    __m256 attributes = _mm256_setr_ps(c[0], c[1], c[2], c[3], t[0], t[1], t[2], 0.0f);
    prefetch_row_start(s, m, std::int32_t(first), std::int32_t(last), y);
    for (std::int32_t x = std::int32_t(first), count; x <= std::int32_t(last); x += count) {
        if (x + prefetch_distance <= last)
            prefetch_pixels(s, m, x + prefetch_distance, y);
        count = span_length(x, std::int32_t(last));
        // Eight pixels' worth of steps; a short span goes on from the values of its count.
        __m256 by_pixel[8];
        double depth[8];
        by_pixel[0] = attributes;
        depth[0] = z;
#pragma GCC unroll 8
        for (int i = 1; i < 8; ++i) {
            by_pixel[i] = _mm256_add_ps(by_pixel[i - 1], step);
            depth[i] = depth[i - 1] + z_step;
        }
        if (count < 8)
            go_on_from<1>(count, by_pixel, depth, attributes, z);
        else {
            attributes = _mm256_add_ps(by_pixel[7], step);
            z = depth[7] + z_step;
        }
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(p.z),
            _mm256_set_m128i(depth_words(_mm256_setr_pd(depth[4], depth[5], depth[6], depth[7])),
                             depth_words(_mm256_setr_pd(depth[0], depth[1], depth[2], depth[3]))));
        __m256 a[8];
        transpose8(by_pixel, a);
        for (int k = 0; k < 4; ++k)
            _mm256_store_si256(reinterpret_cast<__m256i*>(p.colour[k]),
                               s.flat ? _mm256_set1_epi32(j.flat_colour[k]) : _mm256_cvttps_epi32(a[k]));
        if constexpr (textured) {
            __m256 u, v;
            if (s.fst) {
                u = _mm256_mul_ps(a[4], _mm256_set1_ps(0.0625f));
                v = _mm256_mul_ps(a[5], _mm256_set1_ps(0.0625f));
            } else {
                // Q of 0 samples texel (0, 0).
                const __m256 q_set = _mm256_cmp_ps(a[6], _mm256_setzero_ps(), _CMP_NEQ_UQ);
                const __m256 inverse_q = _mm256_div_ps(_mm256_set1_ps(1.0f), a[6]);
                u = _mm256_and_ps(q_set,
                                  _mm256_mul_ps(_mm256_mul_ps(inverse_q, a[4]), _mm256_set1_ps(width)));
                v = _mm256_and_ps(q_set,
                                  _mm256_mul_ps(_mm256_mul_ps(inverse_q, a[5]), _mm256_set1_ps(height)));
            }
            _mm256_store_ps(p.u, u);
            _mm256_store_ps(p.v, v);
        }
        written += draw_pixels<K>(s, spans, std::uint32_t(x), std::uint32_t(y), std::uint32_t(count), p);
    }
    return written;
}

template <KernelKind K> std::uint64_t rows(const Job& j, std::int32_t first_row, std::int32_t last_row) {
    if (j.kind == job_sprite)
        return sprite_rows<K>(j, first_row, last_row);
    std::uint64_t written = 0;
    for (std::int32_t y = first_row; y <= last_row; ++y)
        written += triangle_row<K>(j, y);
    return written;
}

} // namespace

std::uint64_t RenderRows(const Job& job, std::int32_t first_row, std::int32_t last_row) {
    if (last_row < first_row)
        return 0;
    switch (ChooseKernel(job.state)) {
    case KernelKind::bilinear_blended:
        return rows<KernelKind::bilinear_blended>(job, first_row, last_row);
    case KernelKind::bilinear:
        return rows<KernelKind::bilinear>(job, first_row, last_row);
    case KernelKind::nearest_blended:
        return rows<KernelKind::nearest_blended>(job, first_row, last_row);
    case KernelKind::nearest:
        return rows<KernelKind::nearest>(job, first_row, last_row);
    case KernelKind::untextured_blended:
        return rows<KernelKind::untextured_blended>(job, first_row, last_row);
    case KernelKind::untextured:
        return rows<KernelKind::untextured>(job, first_row, last_row);
    }
    return 0;
}

namespace testing {
void use_spans(bool on) {
    spans_on.store(on, std::memory_order_relaxed);
}
} // namespace testing

std::uint64_t TakeShadedPixels() {
    const std::uint64_t n = shaded_pixels;
    shaded_pixels = 0;
    return n;
}

} // namespace gs
