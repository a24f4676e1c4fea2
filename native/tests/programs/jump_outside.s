# main calls a function outside the game's memory. Its return address gets a high word that is not the
# sign of the low one, so only the low word names the caller.
        .set    noreorder
        .section .text.hot, "ax"
        .globl  main
        .ent    main
main:
        lui     $25, 0x0200         # 00100000: the first address past the 32 MiB
        jal     far_call            # 00100004: the caller's return address is 0010000C
        nop
        jr      $31
        nop
far_call:
        lui     $8, 0x8000          # 00100014
        dsll32  $8, $8, 0
        or      $31, $31, $8        # ra = 80000000 0010000C
        jr      $25
        nop
        .end    main
