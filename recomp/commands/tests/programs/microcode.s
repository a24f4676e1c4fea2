# The program that vu1 and vu1-lift are checked on: two MPG uploads, the first with an I pair, an
# xgkick, an E bit and a pair whose lower word is no lower op after the microprogram's end, the second
# a microprogram that block formation refuses (esadd). Pairs are written lower word first.
        .set    noreorder
        .text
        .globl  _start
_start:
        jr      $31
        nop

        .section .vutext, "ax"
        .align  4
        .word   0x00000000      # 0x00: VIF NOP
        .word   0x4A050000      # 0x04: MPG, 5 pairs to micro address 0
        .word   0x10010010      # pair 0x0000 lower: iaddiu vi1, vi0, 0x10
        .word   0x01E31068      # pair 0x0000 upper: add.xyzw vf1, vf2, vf3
        .word   0x3F800000      # pair 0x0008 lower: the immediate 1.0
        .word   0x81E00922      # pair 0x0008 upper: addi.xyzw vf4, vf1, I with the I bit
        .word   0x80000EFC      # pair 0x0010 lower: xgkick vi1
        .word   0x400002FF      # pair 0x0010 upper: nop with the E bit
        .word   0x8000033C      # pair 0x0018 lower: nop (the end's delay slot)
        .word   0x000002FF      # pair 0x0018 upper: nop
        .word   0xFE000000      # pair 0x0020 lower: no lower op
        .word   0x000002FF      # pair 0x0020 upper: nop
        .word   0x00000000      # 0x30: VIF NOP
        .word   0x4A030020      # 0x34: MPG, 3 pairs to micro address 0x100
        .word   0x80000F3C      # pair 0x0100 lower: esadd vf1
        .word   0x000002FF      # pair 0x0100 upper: nop
        .word   0x8000033C      # pair 0x0108 lower: nop
        .word   0x400002FF      # pair 0x0108 upper: nop with the E bit
        .word   0x8000033C      # pair 0x0110 lower: nop
        .word   0x000002FF      # pair 0x0110 upper: nop
