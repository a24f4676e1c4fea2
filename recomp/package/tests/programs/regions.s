# The relocated regions of the package test programs: the game copies these bytes elsewhere and runs
# them there, so each region is translated at its run address.
        .set    noreorder
        .section .regions, "aw"
        .org    0x20                # 0x00328020 (816 bytes), runs at 0x80075000
        addiu   $2, $0, 2
        jr      $31
        nop
        .org    0xE58               # 0x00328E58 (1856 bytes), runs at 0x80076000
        addiu   $2, $0, 1
        jr      $31
        nop
        addiu   $2, $0, 3           # 0x8007600C, a function of its own after the return
        jr      $31
        nop
