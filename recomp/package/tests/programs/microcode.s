# A package test program whose .vutext holds the MPG packet of a small VU1 microprogram: four passes
# of a loop that loads two quadwords, squares them into ACC and adds them up, and stores the sum; then
# an XGKICK of quadword 0x20 and the end. The counter is written three pairs before its branch.
        .set    noreorder
        .text
        .globl  _start
_start:
        jr      $31
        nop

        .section .vutext, "a"
        .word   0x00000000              # VIF NOP
        .word   0x4A0E0000              # MPG of 14 pairs at micro address 0
        # lower word, upper word
        .word   0x10010000, 0x000002FF  # 0000 iaddiu vi1, vi0, 0: the input quadwords
        .word   0x10020010, 0x000002FF  # 0008 iaddiu vi2, vi0, 0x10: the output quadwords
        .word   0x10030004, 0x000002FF  # 0010 iaddiu vi3, vi0, 4: the count
        .word   0x10040020, 0x000002FF  # 0018 iaddiu vi4, vi0, 0x20: the GIF packet
        .word   0x81E10B7C, 0x000002FF  # 0020 loop: lqi.xyzw vf1, (vi1++)
        .word   0x81E20B7C, 0x000002FF  # 0028 lqi.xyzw vf2, (vi1++)
        .word   0x12031801, 0x01E10ABE  # 0030 isubiu vi3, vi3, 1 | mula.xyzw ACC, vf1, vf1
        .word   0x8000033C, 0x01E210E9  # 0038 madd.xyzw vf3, vf2, vf2
        .word   0x8000033C, 0x000002FF  # 0040
        .word   0x52001FFA, 0x000002FF  # 0048 ibne vi3, vi0, loop
        .word   0x81E21B7D, 0x000002FF  # 0050 sqi.xyzw vf3, (vi2++) in the delay slot
        .word   0x800026FC, 0x000002FF  # 0058 xgkick vi4
        .word   0x8000033C, 0x400002FF  # 0060 nop with the E bit
        .word   0x8000033C, 0x000002FF  # 0068
