# The coprocessors: COP0 moves, branches and TLB operations, the single-precision FPU with its
# accumulator forms, and COP2 moves, branches, 128-bit loads and stores.
        .set    noreorder
        .text
        .globl  coprocessors
        .ent    coprocessors
coprocessors:
        mfc0    $2, $12
        mtc0    $2, $12
        mfc0    $2, $9
        mfbpc   $2
        mtbpc   $2
        mfps    $2, 0
        mtps    $2, 0
        mfpc    $2, 1
        mtpc    $2, 0
1:      bc0f    1b
        nop
        bc0t    1b
        nop
        bc0fl   1b
        nop
        bc0tl   1b
        nop
        tlbr
        tlbwi
        tlbwr
        tlbp
        ei
        di
        mfc1    $2, $f3
        cfc1    $2, $31
        mtc1    $2, $f3
        ctc1    $2, $31
2:      bc1f    2b
        nop
        bc1t    2b
        nop
        bc1fl   2b
        nop
        bc1tl   2b
        nop
        lwc1    $f4, 8($29)
        swc1    $f4, -8($29)
        add.s   $f1, $f2, $f3
        sub.s   $f1, $f2, $f3
        mul.s   $f1, $f2, $f3
        div.s   $f1, $f2, $f3
        sqrt.s  $f1, $f3
        abs.s   $f1, $f2
        mov.s   $f1, $f2
        neg.s   $f1, $f2
        rsqrt.s $f1, $f2, $f3
        adda.s  $f2, $f3
        suba.s  $f2, $f3
        mula.s  $f2, $f3
        madd.s  $f1, $f2, $f3
        msub.s  $f1, $f2, $f3
        madda.s $f2, $f3
        msuba.s $f2, $f3
        trunc.w.s $f1, $f2
        max.s   $f1, $f2, $f3
        min.s   $f1, $f2, $f3
        c.f.s   $f2, $f3
        c.eq.s  $f2, $f3
        c.lt.s  $f2, $f3
        c.le.s  $f2, $f3
        cvt.s.w $f1, $f2
        qmfc2   $2, $vf3
        qmfc2.i $2, $vf3
        cfc2    $2, $vi3
        cfc2.ni $2, $vi3
        qmtc2   $2, $vf3
        qmtc2.i $2, $vf3
        ctc2    $2, $vi3
        ctc2.i  $2, $vi3
3:      bc2f    3b
        nop
        bc2t    3b
        nop
        bc2fl   3b
        nop
        bc2tl   3b
        nop
        lqc2    $vf1, 16($29)
        sqc2    $vf1, -16($29)
        eret
        .end    coprocessors
