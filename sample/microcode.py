#!/usr/bin/env python3
"""Writes the sample scene's VU1 microprogram as the assembly of its .vutext section.

VU micro-instructions have no assembler, so each pair is encoded here from the lower and upper
encoding tables and written as two .word lines (lower word first), each with what it is. The
section holds one VIF MPG packet that uploads the program to micro address 0, as a game carries it.

The program transforms a batch of vertices the EE unpacked at TOP (double-buffered by BASE/OFFSET):
  TOP+0..3  the four columns of the matrix (clip space to screen, times the model's rotation)
  TOP+4     the GIF tag of the output packet (PRE with the primitive, NREG 3: ST, RGBAQ, XYZF2)
  TOP+5     constants: x fog scale, y fog offset, z 255.0
  TOP+6     the vertex count in x
  TOP+7...  per vertex: position (x y z 1), texture (s t 1 0), colour (R G B A words)
and writes the packet at TOP+0xB0: the tag, then per vertex S/w T/w 1/w, the colour, and X Y Z F in
12.4 fixed point with the fog from the depth, then kicks it to the GS through PATH1.

Usage: microcode.py OUTPUT.s
"""
import sys

# Lower ops: (table, value) as the decoder reads them.
PRIMARY, EXTENDED = 0, 1
LOWER = {
    "lq": (PRIMARY, 0x00), "ilw": (PRIMARY, 0x04), "iaddiu": (PRIMARY, 0x08),
    "isubiu": (PRIMARY, 0x09), "ibne": (PRIMARY, 0x29),
    "move": (EXTENDED, 0x33C), "lqi": (EXTENDED, 0x37C), "div": (EXTENDED, 0x3BC),
    "xtop": (EXTENDED, 0x6BC), "xgkick": (EXTENDED, 0x6FC), "sqi": (EXTENDED, 0x37D),
    "waitq": (EXTENDED, 0x3BF),
}
X, Y, Z, W = 8, 4, 2, 1
XYZ, XYZW = 14, 15
E_BIT = 1 << 30
LOWER_NOP = 0x8000033C  # move vf0, vf0 with no lanes
UPPER_NOP = 0x000002FF


def lower(name, dest=0, t=0, s=0, low=0):
    table, value = LOWER[name]
    fields = (dest & 15) << 21 | (t & 31) << 16 | (s & 31) << 11
    if table == PRIMARY:
        return value << 25 | fields | (low & 0x7FF)
    return 0x40 << 25 | fields | value


def iaddiu(it, is_, imm):
    # The 15-bit immediate keeps its top four bits in the dest field.
    return lower("iaddiu", imm >> 11, it, is_, imm & 0x7FF)


def upper(function, dest, fd, fs, ft, flags=0):
    return flags | (dest & 15) << 21 | (ft & 31) << 16 | (fs & 31) << 11 | (fd & 31) << 6 | function


def upper_special(op, dest, fs, ft, flags=0):
    # Function fields 0x3C-0x3F: bits 10-6 and the low two bits of the field select the op.
    return flags | (dest & 15) << 21 | (ft & 31) << 16 | (fs & 31) << 11 | (op >> 2) << 6 | 0x3C | (op & 3)


def bc(lane):
    return {X: 0, Y: 1, Z: 2, W: 3}[lane]


def pairs():
    """The program as (lower, upper, comment) rows; the loop's offset is filled in below."""
    P = []
    add = P.append
    add((lower("xtop", 0, 1), UPPER_NOP, "xtop vi01 | nop"))
    for i in range(4):
        add((lower("lq", XYZW, 1 + i, 1, i), UPPER_NOP, f"lq.xyzw vf{1 + i:02}, {i}(vi01) | nop"))
    add((lower("lq", XYZW, 5, 1, 5), UPPER_NOP, "lq.xyzw vf05, 5(vi01) | nop"))
    add((lower("ilw", X, 2, 1, 6), UPPER_NOP, "ilw.x vi02, 6(vi01) | nop"))
    add((lower("lq", XYZW, 11, 1, 4), UPPER_NOP, "lq.xyzw vf11, 4(vi01) | nop"))
    add((iaddiu(3, 1, 7), UPPER_NOP, "iaddiu vi03, vi01, 7 | nop"))
    add((iaddiu(4, 1, 0xB0), UPPER_NOP, "iaddiu vi04, vi01, 0xB0 | nop"))
    add((iaddiu(5, 4, 0), UPPER_NOP, "iaddiu vi05, vi04, 0 | nop"))
    add((lower("sqi", XYZW, 4, 11), UPPER_NOP, "sqi.xyzw vf11, (vi04++) | nop"))
    loop = len(P)
    add((lower("lqi", XYZW, 6, 3), UPPER_NOP, "loop: lqi.xyzw vf06, (vi03++) | nop"))
    add((lower("lqi", XYZW, 7, 3), upper_special(0x18 + bc(X), XYZW, 1, 6),
         "lqi.xyzw vf07, (vi03++) | mulax.xyzw ACC, vf01, vf06x"))
    add((lower("lqi", XYZW, 8, 3), upper_special(0x08 + bc(Y), XYZW, 2, 6),
         "lqi.xyzw vf08, (vi03++) | madday.xyzw ACC, vf02, vf06y"))
    add((LOWER_NOP, upper_special(0x08 + bc(Z), XYZW, 3, 6), "nop | maddaz.xyzw ACC, vf03, vf06z"))
    add((LOWER_NOP, upper(0x08 + bc(W), XYZW, 9, 4, 6), "nop | maddw.xyzw vf09, vf04, vf06w"))
    # div q, fs.fsf, ft.ftf: fsf in bits 22-21, ftf in bits 24-23.
    add((lower("div", 3 << 2 | 3, 9, 0), upper(0x18 + bc(X), W, 12, 9, 5),
         "div q, vf00w, vf09w | mulx.w vf12, vf09, vf05x"))
    add((lower("waitq"), upper(0x00 + bc(Y), W, 12, 12, 5), "waitq | addy.w vf12, vf12, vf05y"))
    add((LOWER_NOP, upper(0x10 + bc(X), W, 12, 12, 0), "nop | maxx.w vf12, vf12, vf00x"))
    add((LOWER_NOP, upper(0x14 + bc(Z), W, 12, 12, 5), "nop | miniz.w vf12, vf12, vf05z"))
    add((LOWER_NOP, upper(0x1C, XYZ, 9, 9, 0), "nop | mulq.xyz vf09, vf09, q"))
    add((LOWER_NOP, upper(0x1C, XYZ, 10, 7, 0), "nop | mulq.xyz vf10, vf07, q"))
    add((lower("move", W, 9, 12), UPPER_NOP, "move.w vf09, vf12 | nop"))
    add((lower("sqi", XYZW, 4, 10), upper_special(0x15, XYZW, 9, 9),
         "sqi.xyzw vf10, (vi04++) | ftoi4.xyzw vf09, vf09"))
    add((lower("sqi", XYZW, 4, 8), UPPER_NOP, "sqi.xyzw vf08, (vi04++) | nop"))
    add((lower("isubiu", 0, 2, 2, 1), UPPER_NOP, "isubiu vi02, vi02, 1 | nop"))
    add((lower("sqi", XYZW, 4, 9), UPPER_NOP, "sqi.xyzw vf09, (vi04++) | nop"))
    branch = len(P)
    offset = (loop - (branch + 1)) & 0x7FF
    add((lower("ibne", 0, 0, 2, offset), UPPER_NOP, "ibne vi00, vi02, loop | nop"))
    add((LOWER_NOP, UPPER_NOP, "nop | nop (delay slot)"))
    add((lower("xgkick", 0, 0, 5), UPPER_NOP, "xgkick vi05 | nop"))
    add((LOWER_NOP, UPPER_NOP | E_BIT, "nop | nop[E]"))
    add((LOWER_NOP, UPPER_NOP, "nop | nop (delay slot of the end)"))
    return P


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: microcode.py OUTPUT.s")
    rows = pairs()
    lines = [
        "# Written by sample/microcode.py: the sample scene's VU1 microprogram in one MPG packet.",
        '        .section .vutext, "ax"',
        "        .align  4",
        "        .globl  vu1_program",
        "vu1_program:",
        "        .word   0x00000000      # VIF NOP",
        f"        .word   0x4A{len(rows):02X}0000      # MPG, {len(rows)} pairs to micro address 0",
    ]
    for i, (lo, up, text) in enumerate(rows):
        lines.append(f"        .word   0x{lo:08X}      # 0x{8 * i:04X} {text}")
        lines.append(f"        .word   0x{up:08X}")
    words = 2 + 2 * len(rows)
    while words % 4:
        lines.append("        .word   0x00000000      # VIF NOP (padding to a quadword)")
        words += 1
    lines.append("        .globl  vu1_program_end")
    lines.append("vu1_program_end:")
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
