# The program that hot's usage tags and lift's hand-over places are checked on: one function per kind
# of code, functions that stop inside and functions that stop at their first instruction.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
        addiu   $29, $29, -16
        sw      $31, 0($29)
        jal     uses_cop1
        nop
        jal     uses_lwc1
        nop
        jal     uses_cop2
        nop
        jal     uses_lqc2
        nop
        jal     uses_mmi
        nop
        jal     uses_lq
        nop
        jal     uses_pointer
        nop
        jal     uses_switch
        nop
        jal     uses_syscall
        nop
        jal     stops_twice
        nop
        jal     stops_first
        nop
        jal     plain
        nop
        jal     uses_all
        nop
        lw      $31, 0($29)
        jr      $31
        addiu   $29, $29, 16

uses_cop1:
        add.s   $f0, $f1, $f2
        jr      $31
        nop
uses_lwc1:
        lwc1    $f0, 0($29)
        jr      $31
        nop
uses_cop2:
        qmfc2   $8, $vf1
        jr      $31
        nop
uses_lqc2:
        lqc2    $vf1, 0($29)
        jr      $31
        nop
uses_mmi:
        paddw   $8, $9, $10
        jr      $31
        nop
uses_lq:
        lq      $8, 0($29)
        sq      $8, 16($29)
        jr      $31
        nop
uses_pointer:
        jalr    $9
        nop
        jr      $31
        nop
uses_switch:
        jr      $10
        nop
uses_syscall:
        addiu   $3, $0, 1
        syscall
        jr      $31
        nop
stops_twice:                            # two hand-over places of two kinds
        beq     $4, $0, stops_break
        nop
        mtc0    $4, $12
        jr      $31
        nop
stops_break:
        break
        jr      $31
        nop
stops_first:                            # nothing of it can be translated
        eret
plain:
        addu    $2, $4, $5
        jr      $31
        nop
uses_all:                               # every kind, so the tags show their order
        lwc1    $f0, 0($29)
        lqc2    $vf1, 0($29)
        lq      $8, 0($29)
        jal     plain
        nop
        jalr    $9
        nop
        syscall
        jr      $10
        nop
