// A transform microprogram as games write them, hand-encoded: the matrix from data memory, then per
// vertex lqi, the multiply through ACC, VCLIP, DIV and WAITQ for the perspective divide, vmulq, an
// FCAND branch that replaces a clipped vertex by (0, 0, 0, 1), sqi, and the loop counter decremented
// right before ibne; at the end one XGKICK of the output and E. The VU1 timing tests and the bench
// run it.
#pragma once

#include "recomp/translate/vu1/tests/vu1_loop_cases.h"
#include "recomp/translate/vu1/tests/vu_encoder.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qor::testing::vu {

// Data memory: the matrix's four columns at quadwords 0-3, the vertices from quadword 0x10, the
// output from quadword 0x200 (byte 0x2000), which the XGKICK names.
inline constexpr std::uint32_t transform_matrix_byte = 0, transform_input_byte = 0x100;
inline constexpr std::uint32_t transform_output = 0x200, transform_output_byte = 0x2000;
inline constexpr std::uint32_t transform_loop = 0x40;

// loop_count is what the counter starts at; the ibne compares the counter from before its decrement,
// so the loop runs loop_count + 1 times.
inline std::vector<std::uint32_t> transform_microcode(std::uint32_t loop_count) {
    const std::uint32_t mulax = upper_special(6, 0, xyzw, 1, 5);  // ACC = vf1 * vf5.x
    const std::uint32_t madday = upper_special(2, 1, xyzw, 2, 5); // ACC += vf2 * vf5.y
    const std::uint32_t maddaz = upper_special(2, 2, xyzw, 3, 5); // ACC += vf3 * vf5.z
    const std::uint32_t maddw = upper(0x0B, xyzw, 6, 4, 5);       // vf6 = ACC + vf4 * vf5.w
    const std::uint32_t clipw = upper_special(7, 3, x | y | z, 6, 6);
    const std::uint32_t mulq = upper(0x1C, x | y | z, 6, 6, 0);
    return Pairs()(lower("lq", xyzw, 1, 0, 0))      // 0x00
        (lower("lq", xyzw, 2, 0, 1))                // 0x08
        (lower("lq", xyzw, 3, 0, 2))                // 0x10
        (lower("lq", xyzw, 4, 0, 3))                // 0x18
        (iaddiu(5, 0, transform_input_byte / 16))   // 0x20
        (iaddiu(2, 0, transform_output))            // 0x28
        (iaddiu(3, 0, loop_count))                  // 0x30
        (iaddiu(4, 0, transform_output))            // 0x38
        (lower("lqi", xyzw, 5, 5))                  // 0x40: the loop
        (lower_nop, mulax)                          // 0x48
        (lower_nop, madday)                         // 0x50
        (lower_nop, maddaz)                         // 0x58
        (lower_nop, maddw)                          // 0x60
        (lower_nop, clipw)                          // 0x68: cycle c
        (lower("div", 15 /* fsf w, ftf w */, 6, 0)) // 0x70: Q = 1 / vf6.w
        (lower("waitq", 0, 0, 0))                   // 0x78
        (lower_nop, mulq)                           // 0x80
        (lower("fcand", 0, 0, 0) | 0x3F)            // 0x88: c + 4 sees the clip
        (branch("ibeq", 0, 1, 2))                   // 0x90: to 0xA8
        (lower_nop)                                 // 0x98
        (lower("move", xyzw, 6, 0))                 // 0xA0: clipped
        (lower("sqi", xyzw, 2, 6))                  // 0xA8
        (lower("isubiu", 0, 3, 3, 1))               // 0xB0
        (branch("ibne", 0, 3, -16))                 // 0xB8: to the loop
        (lower_nop)                                 // 0xC0
        (lower("xgkick", 0, 0, 4))                  // 0xC8
            .nop(E)                                 // 0xD0
            .nop()                                  // 0xD8
            .words;
}

using Quad = std::array<float, 4>;

// The matrix's columns: x' = 2x + z, y' = 2y + z, z' = z, w' = w, so that every result below is exact.
inline const std::array<Quad, 4> transform_columns = {
    {{2, 0, 0, 0}, {0, 2, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}}};

// What the designed rules give for one vertex: the judgement of (x', y', z') against |w'|, a clipped
// vertex as (0, 0, 0, 1), any other as (x'/w', y'/w', z'/w', w').
inline Quad transform_model(const Quad& v) {
    Quad p{};
    for (unsigned lane = 0; lane < 4; ++lane)
        for (unsigned k = 0; k < 4; ++k)
            p[lane] += transform_columns[k][lane] * v[k];
    const float w = std::fabs(p[3]);
    for (unsigned lane = 0; lane < 3; ++lane)
        if (p[lane] > w || p[lane] < -w)
            return {0, 0, 0, 1};
    const float q = 1.0f / p[3];
    return {p[0] * q, p[1] * q, p[2] * q, p[3]};
}

} // namespace qor::testing::vu
