// An EE loop in COP2 macro mode, as games write it: vertices through a matrix, the perspective
// divide, the clip judgement and a fixed-point store, then the flags read back. $4 points at the
// vertices, $5 at the matrix (four columns), $6 holds the count, $7 points at the output.
#pragma once

namespace qor {

inline const char* const transform_program = R"(
        lqc2 $vf1, 0($5)
        lqc2 $vf2, 16($5)
        lqc2 $vf3, 32($5)
        lqc2 $vf4, 48($5)
    loop:
        lqc2 $vf5, 0($4)
        vmulax.xyzw $ACC, $vf1, $vf5x
        vmadday.xyzw $ACC, $vf2, $vf5y
        vmaddaz.xyzw $ACC, $vf3, $vf5z
        vmaddw.xyzw $vf6, $vf4, $vf5w
        vclipw.xyz $vf6, $vf6w
        vdiv $Q, $vf0w, $vf6w
        vwaitq
        vmulq.xyz $vf6, $vf6, $Q
        vftoi4.xyzw $vf7, $vf6
        sqc2 $vf7, 0($7)
        addiu $4, $4, 16
        addiu $6, $6, -1
        bne $6, $0, loop
        addiu $7, $7, 16
        cfc2 $2, $vi18
        cfc2 $3, $vi17
        qmfc2 $5, $vf6
        jr $31
        vnop

        .data
        .float 2, 0, 0, 0       # 0x00200000: scale by 2, move by (10, 20, 30), w = 4
        .float 0, 2, 0, 0
        .float 0, 0, 2, 0
        .float 10, 20, 30, 4
        .float 1, -12, 3, 1     # 0x00200040: a vertex
)";

inline constexpr unsigned transform_matrix = 0x00200000;
inline constexpr unsigned transform_vertex = 0x00200040;

} // namespace qor
