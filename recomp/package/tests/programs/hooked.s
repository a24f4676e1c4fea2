# A package test program with functions at two of the hooked addresses (0x00285788 and 0x00285958),
# placed there with -Ttext=0x00285700, and an ordinary function beside them.
        .set    noreorder
        .text
        .globl  _start
_start:
        addiu   $29, $29, -16       # 00285700
        sw      $31, 0($29)
        jal     hooked_a
        nop
        jal     hooked_b
        nop
        jal     plain
        nop
        lw      $31, 0($29)
        jr      $31
        addiu   $29, $29, 16
plain:
        jr      $31
        addiu   $2, $0, 7
        .org    0x88
hooked_a:                           # 00285788
        jr      $31
        addiu   $2, $0, 1
        .org    0x258
hooked_b:                           # 00285958
        jr      $31
        addiu   $2, $0, 2
