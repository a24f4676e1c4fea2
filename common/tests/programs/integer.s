# Integer instructions of the EE core: every SPECIAL and REGIMM form, the immediate forms, the
# branches and jumps, and the 64- and 128-bit loads and stores.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
        .ent    _start
_start:
        sll     $2, $3, 4
        srl     $2, $3, 31
        sra     $2, $3, 1
        sllv    $2, $3, $4
        srlv    $2, $3, $4
        srav    $2, $3, $4
        movz    $2, $3, $4
        movn    $2, $3, $4
        syscall
        syscall 0x12345
        break
        break   7
        sync
        sync.p
        mfhi    $2
        mthi    $3
        mflo    $4
        mtlo    $5
        dsllv   $2, $3, $4
        dsrlv   $2, $3, $4
        dsrav   $2, $3, $4
        mult    $2, $3, $4
        mult    $3, $4
        multu   $2, $3, $4
        div     $0, $3, $4
        divu    $0, $3, $4
        add     $2, $3, $4
        addu    $2, $3, $4
        sub     $2, $3, $4
        subu    $2, $3, $4
        and     $2, $3, $4
        or      $2, $3, $4
        xor     $2, $3, $4
        nor     $2, $3, $4
        mfsa    $2
        mtsa    $3
        slt     $2, $3, $4
        sltu    $2, $3, $4
        dadd    $2, $3, $4
        daddu   $2, $3, $4
        dsub    $2, $3, $4
        dsubu   $2, $3, $4
        tge     $2, $3
        tgeu    $2, $3
        tlt     $2, $3
        tltu    $2, $3
        teq     $2, $3
        tne     $2, $3
        dsll    $2, $3, 5
        dsrl    $2, $3, 5
        dsra    $2, $3, 5
        dsll32  $2, $3, 5
        dsrl32  $2, $3, 5
        dsra32  $2, $3, 5
        tgei    $2, -5
        tgeiu   $2, 5
        tlti    $2, 5
        tltiu   $2, 5
        teqi    $2, 5
        tnei    $2, 5
        mtsab   $2, 3
        mtsah   $2, 3
        addi    $2, $3, -1
        addiu   $29, $29, -32
        slti    $2, $3, 100
        sltiu   $2, $3, -100
        andi    $2, $3, 0xFFFF
        ori     $2, $3, 0x8000
        xori    $2, $3, 1
        lui     $2, 0x1234
        daddi   $2, $3, -7
        daddiu  $2, $3, 7
        ldl     $2, 7($3)
        ldr     $2, 0($3)
        lq      $2, 16($3)
        sq      $2, -16($29)
        lb      $2, -1($3)
        lh      $2, 2($3)
        lwl     $2, 3($3)
        lw      $31, 16($29)
        lbu     $2, 1($3)
        lhu     $2, 2($3)
        lwr     $2, 0($3)
        lwu     $2, 4($3)
        sb      $2, 1($3)
        sh      $2, 2($3)
        swl     $2, 3($3)
        sw      $2, 4($3)
        sdl     $2, 7($3)
        sdr     $2, 0($3)
        swr     $2, 0($3)
        cache   0x18, 0($3)
        pref    0, 64($3)
        .set    push
        .set    gp=64               # ld and sd are macros of two words under the 32-bit ABI
        ld      $2, 8($3)
        sd      $2, -8($29)
        .set    pop
back:   beq     $2, $3, back
        nop
        bne     $2, $0, ahead
        nop
        blez    $2, back
        nop
        bgtz    $2, ahead
        nop
        beql    $2, $3, back
        nop
        bnel    $2, $3, ahead
        nop
        blezl   $2, back
        nop
        bgtzl   $2, ahead
        nop
        bltz    $2, back
        nop
        bgez    $2, ahead
        nop
        bltzl   $2, back
        nop
        bgezl   $2, ahead
        nop
        bltzal  $2, back
        nop
        bgezal  $2, ahead
        nop
        bltzall $2, back
        nop
        bgezall $2, ahead
        nop
ahead:  j       back
        nop
        jal     ahead
        nop
        jalr    $25
        nop
        jalr    $2, $25
        nop
        jr      $31
        nop
        .end    _start
