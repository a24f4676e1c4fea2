# VU1 microcode as the game carries it: VIF packets in .vutext, two MPG uploads between other
# VIFcodes. Pairs are written lower word first.
        .section .vutext, "ax"
        .align  4
        .word   0x00000000      # 0x00: VIF NOP
        .word   0x4A020000      # 0x04: MPG, 2 pairs to micro address 0; data follows at 0x08
        .word   0x8000033C      # pair 0x0000 lower: nop
        .word   0x000002FF      # pair 0x0000 upper: nop
        .word   0x8000033C      # pair 0x0008 lower: nop
        .word   0x400002FF      # pair 0x0008 upper: nop with the E bit
        .word   0xCA010003      # 0x18: MPG with the interrupt bit, 1 pair to micro address 0x18
        .word   0x00000000      # 0x1C: alignment padding; the data starts at 0x20
        .word   0x81E1133C      # pair 0x0018 lower: move.xyzw vf1, vf2
        .word   0x000002FF      # pair 0x0018 upper: nop
        .word   0x01000404      # 0x28: STCYCL, no upload
        .word   0x00000000      # 0x2C: VIF NOP
