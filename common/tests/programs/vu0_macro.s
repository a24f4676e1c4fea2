# The VU0 macro instructions reached through COP2: every broadcast field of the broadcast forms,
# the Q and I forms, the accumulator forms, the conversions and the lower-unit operations.
        .set    noreorder
        .text
        .globl  vu0_macro
        .ent    vu0_macro
vu0_macro:
        vaddx.xyzw  $vf1, $vf2, $vf3x
        vaddy.xyzw  $vf1, $vf2, $vf3y
        vaddz.xyzw  $vf1, $vf2, $vf3z
        vaddw.xyzw  $vf1, $vf2, $vf3w
        vsubx.xyzw  $vf1, $vf2, $vf3x
        vsuby.xyzw  $vf1, $vf2, $vf3y
        vsubz.xyzw  $vf1, $vf2, $vf3z
        vsubw.xyzw  $vf1, $vf2, $vf3w
        vmaddx.xyzw $vf1, $vf2, $vf3x
        vmaddy.xyzw $vf1, $vf2, $vf3y
        vmaddz.xyzw $vf1, $vf2, $vf3z
        vmaddw.xyzw $vf1, $vf2, $vf3w
        vmsubx.xyzw $vf1, $vf2, $vf3x
        vmsuby.xyzw $vf1, $vf2, $vf3y
        vmsubz.xyzw $vf1, $vf2, $vf3z
        vmsubw.xyzw $vf1, $vf2, $vf3w
        vmaxx.xyzw  $vf1, $vf2, $vf3x
        vmaxy.xyzw  $vf1, $vf2, $vf3y
        vmaxz.xyzw  $vf1, $vf2, $vf3z
        vmaxw.xyzw  $vf1, $vf2, $vf3w
        vminix.xyzw $vf1, $vf2, $vf3x
        vminiy.xyzw $vf1, $vf2, $vf3y
        vminiz.xyzw $vf1, $vf2, $vf3z
        vminiw.xyzw $vf1, $vf2, $vf3w
        vmulx.xyzw  $vf1, $vf2, $vf3x
        vmuly.xyzw  $vf1, $vf2, $vf3y
        vmulz.xyzw  $vf1, $vf2, $vf3z
        vmulw.xyzw  $vf1, $vf2, $vf3w
        vmulq.xyz   $vf1, $vf2, $Q
        vmaxi.xyz   $vf1, $vf2, $I
        vmuli.xyz   $vf1, $vf2, $I
        vminii.xyz  $vf1, $vf2, $I
        vaddq.xyz   $vf1, $vf2, $Q
        vmaddq.xyz  $vf1, $vf2, $Q
        vaddi.xyz   $vf1, $vf2, $I
        vmaddi.xyz  $vf1, $vf2, $I
        vsubq.xyz   $vf1, $vf2, $Q
        vmsubq.xyz  $vf1, $vf2, $Q
        vsubi.xyz   $vf1, $vf2, $I
        vmsubi.xyz  $vf1, $vf2, $I
        vadd.xyzw   $vf1, $vf2, $vf3
        vmadd.xyzw  $vf1, $vf2, $vf3
        vmul.xyzw   $vf1, $vf2, $vf3
        vmax.xyzw   $vf1, $vf2, $vf3
        vsub.xyzw   $vf1, $vf2, $vf3
        vmsub.xyzw  $vf1, $vf2, $vf3
        vopmsub.xyz $vf1, $vf2, $vf3
        vmini.xyzw  $vf1, $vf2, $vf3
        viadd       $vi1, $vi2, $vi3
        visub       $vi1, $vi2, $vi3
        viaddi      $vi1, $vi2, 5
        viand       $vi1, $vi2, $vi3
        vior        $vi1, $vi2, $vi3
        vcallms     0x100
        vcallmsr    $vi27
        vaddax.xyzw $ACC, $vf2, $vf3x
        vadday.xyzw $ACC, $vf2, $vf3y
        vaddaz.xyzw $ACC, $vf2, $vf3z
        vaddaw.xyzw $ACC, $vf2, $vf3w
        vsubax.xyzw $ACC, $vf2, $vf3x
        vsubay.xyzw $ACC, $vf2, $vf3y
        vsubaz.xyzw $ACC, $vf2, $vf3z
        vsubaw.xyzw $ACC, $vf2, $vf3w
        vmaddax.xyzw $ACC, $vf2, $vf3x
        vmadday.xyzw $ACC, $vf2, $vf3y
        vmaddaz.xyzw $ACC, $vf2, $vf3z
        vmaddaw.xyzw $ACC, $vf2, $vf3w
        vmsubax.xyzw $ACC, $vf2, $vf3x
        vmsubay.xyzw $ACC, $vf2, $vf3y
        vmsubaz.xyzw $ACC, $vf2, $vf3z
        vmsubaw.xyzw $ACC, $vf2, $vf3w
        vitof0.xyzw $vf1, $vf2
        vitof4.xyzw $vf1, $vf2
        vitof12.xyzw $vf1, $vf2
        vitof15.xyzw $vf1, $vf2
        vftoi0.xyzw $vf1, $vf2
        vftoi4.xyzw $vf1, $vf2
        vftoi12.xyzw $vf1, $vf2
        vftoi15.xyzw $vf1, $vf2
        vmulax.xyzw $ACC, $vf2, $vf3x
        vmulay.xyzw $ACC, $vf2, $vf3y
        vmulaz.xyzw $ACC, $vf2, $vf3z
        vmulaw.xyzw $ACC, $vf2, $vf3w
        vmulaq.xyzw $ACC, $vf2, $Q
        vabs.xyzw   $vf1, $vf2
        vmulai.xyzw $ACC, $vf2, $I
        vclipw.xyz  $vf1, $vf2w
        vaddaq.xyzw $ACC, $vf2, $Q
        vmaddaq.xyzw $ACC, $vf2, $Q
        vaddai.xyzw $ACC, $vf2, $I
        vmaddai.xyzw $ACC, $vf2, $I
        vsubaq.xyzw $ACC, $vf2, $Q
        vmsubaq.xyzw $ACC, $vf2, $Q
        vsubai.xyzw $ACC, $vf2, $I
        vmsubai.xyzw $ACC, $vf2, $I
        vadda.xyzw  $ACC, $vf2, $vf3
        vmadda.xyzw $ACC, $vf2, $vf3
        vmula.xyzw  $ACC, $vf2, $vf3
        vsuba.xyzw  $ACC, $vf2, $vf3
        vmsuba.xyzw $ACC, $vf2, $vf3
        vopmula.xyz $ACC, $vf2, $vf3
        vnop
        vmove.xyzw  $vf1, $vf2
        vmr32.xyzw  $vf1, $vf2
        vlqi.xyzw   $vf1, ($vi2++)
        vsqi.xyzw   $vf1, ($vi2++)
        vlqd.xyzw   $vf1, (--$vi2)
        vsqd.xyzw   $vf1, (--$vi2)
        vdiv        $Q, $vf1x, $vf2y
        vsqrt       $Q, $vf2x
        vrsqrt      $Q, $vf1x, $vf2y
        vwaitq
        vmtir       $vi1, $vf2x
        vmfir.xyzw  $vf1, $vi2
        vilwr.x     $vi1, ($vi2)
        viswr.x     $vi1, ($vi2)
        vrnext.xyzw $vf1, $R
        vrget.xyzw  $vf1, $R
        vrinit      $R, $vf1x
        vrxor       $R, $vf1x
        jr          $31
        nop
        .end    vu0_macro
