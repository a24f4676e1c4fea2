# The program that the reports of info, functions, disasm and refs are checked on: calls, a switch,
# strings and values reached through lui, through gp and through a loaded base, an unresolved jump,
# a branch into another function, filler and code nothing leads to.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
        lui     $28, %hi(_gp)
        addiu   $28, $28, %lo(_gp)
        addiu   $29, $29, -16
        sw      $31, 0($29)
        jal     greet
        nop
        jal     pick
        addiu   $4, $0, 2
        jal     greet
        nop
        lw      $31, 0($29)
        jr      $31
        addiu   $29, $29, 16

greet:
        lui     $4, %hi(message)
        addiu   $4, $4, %lo(message)    # the address of "hello"
        lw      $5, %gp_rel(counter)($28)
        addiu   $5, $5, 1
        sw      $5, %gp_rel(counter)($28)
        lui     $6, %hi(values)
        lw      $7, %lo(values + 4)($6)
        bne     $7, $0, pick_two        # into the middle of pick
        nop
        jr      $31
        nop

pick:
        sltiu   $1, $4, 3
        beq     $1, $0, pick_default
        sll     $4, $4, 2
        lui     $1, %hi(cases)
        addiu   $1, $1, %lo(cases)
        addu    $1, $1, $4
        lw      $4, 0($1)
        jr      $4
        nop
pick_zero:
        jr      $31
        addiu   $2, $0, 10
pick_one:
        jr      $31
        addiu   $2, $0, 11
pick_two:
        jr      $31
        addiu   $2, $0, 12
pick_default:
        lw      $8, %gp_rel(handler)($28)
        jr      $8                      # not a table
        nop
        .word   0, 0

lonely:                                 # nothing calls it
        addiu   $29, $29, -8
        b       lonely_end
        nop
lonely_dead:                            # nothing leads here
        addiu   $2, $0, 1
lonely_end:
        jr      $31
        addiu   $29, $29, 8
        .word   0x74000000              # does not decode

        .section .rodata, "a"
        .align  2
cases:
        .word   pick_zero, pick_one, pick_two
message:
        .asciz  "hello"
        .align  2
values:
        .word   1, 2, 3

        .section .sdata, "aw"
        .align  2
counter:
        .word   0
handler:
        .word   greet
greeting:
        .asciz  "hello, hello"

        .section .bss, "aw", @nobits
        .align  2
buffer:
        .space  64
