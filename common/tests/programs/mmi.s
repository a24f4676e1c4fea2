# The R5900 multimedia instructions: the three-operand multiplies, the second HI/LO pair and every
# MMI0-MMI3 parallel operation.
        .set    noreorder
        .text
        .globl  mmi_all
        .ent    mmi_all
mmi_all:
        madd    $2, $3, $4
        maddu   $2, $3, $4
        plzcw   $2, $3
        mfhi1   $2
        mthi1   $3
        mflo1   $4
        mtlo1   $5
        mult1   $2, $3, $4
        multu1  $2, $3, $4
        div1    $0, $3, $4
        divu1   $0, $3, $4
        madd1   $2, $3, $4
        maddu1  $2, $3, $4
        pmfhl.lw $2
        pmfhl.uw $2
        pmfhl.slw $2
        pmfhl.lh $2
        pmfhl.sh $2
        pmthl.lw $3
        psllh   $2, $3, 3
        psrlh   $2, $3, 3
        psrah   $2, $3, 3
        psllw   $2, $3, 3
        psrlw   $2, $3, 3
        psraw   $2, $3, 3
        paddw   $2, $3, $4
        psubw   $2, $3, $4
        pcgtw   $2, $3, $4
        pmaxw   $2, $3, $4
        paddh   $2, $3, $4
        psubh   $2, $3, $4
        pcgth   $2, $3, $4
        pmaxh   $2, $3, $4
        paddb   $2, $3, $4
        psubb   $2, $3, $4
        pcgtb   $2, $3, $4
        paddsw  $2, $3, $4
        psubsw  $2, $3, $4
        pextlw  $2, $3, $4
        ppacw   $2, $3, $4
        paddsh  $2, $3, $4
        psubsh  $2, $3, $4
        pextlh  $2, $3, $4
        ppach   $2, $3, $4
        paddsb  $2, $3, $4
        psubsb  $2, $3, $4
        pextlb  $2, $3, $4
        ppacb   $2, $3, $4
        pext5   $2, $3
        ppac5   $2, $3
        pabsw   $2, $3
        pceqw   $2, $3, $4
        pminw   $2, $3, $4
        padsbh  $2, $3, $4
        pabsh   $2, $3
        pceqh   $2, $3, $4
        pminh   $2, $3, $4
        pceqb   $2, $3, $4
        padduw  $2, $3, $4
        psubuw  $2, $3, $4
        pextuw  $2, $3, $4
        padduh  $2, $3, $4
        psubuh  $2, $3, $4
        pextuh  $2, $3, $4
        paddub  $2, $3, $4
        psubub  $2, $3, $4
        pextub  $2, $3, $4
        qfsrv   $2, $3, $4
        pmaddw  $2, $3, $4
        psllvw  $2, $3, $4
        psrlvw  $2, $3, $4
        pmsubw  $2, $3, $4
        pmfhi   $2
        pmflo   $2
        pinth   $2, $3, $4
        pmultw  $2, $3, $4
        pdivw   $3, $4
        pcpyld  $2, $3, $4
        pmaddh  $2, $3, $4
        phmadh  $2, $3, $4
        pand    $2, $3, $4
        pxor    $2, $3, $4
        pmsubh  $2, $3, $4
        phmsbh  $2, $3, $4
        pexeh   $2, $3
        prevh   $2, $3
        pmulth  $2, $3, $4
        pdivbw  $3, $4
        pexew   $2, $3
        prot3w  $2, $3
        pmadduw $2, $3, $4
        psravw  $2, $3, $4
        pmthi   $3
        pmtlo   $3
        pinteh  $2, $3, $4
        pmultuw $2, $3, $4
        pdivuw  $3, $4
        pcpyud  $2, $3, $4
        por     $2, $3, $4
        pnor    $2, $3, $4
        pexch   $2, $3
        pcpyh   $2, $3
        pexcw   $2, $3
        jr      $31
        nop
        .end    mmi_all
