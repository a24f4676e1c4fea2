# main reaches an instruction that the translator leaves to the runtime after one it translates.
        .set    noreorder
        .section .text.hot, "ax"
        .globl  main
        .ent    main
main:
        addiu   $2, $0, 7           # 00100000
        vcallms 0x40                # 00100004: a VU0 microprogram call
        jr      $31
        nop
        .end    main
