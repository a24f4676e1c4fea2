# A package test program whose code holds the word of the built-in patch at 0x0010E994
# (mul.s $f28, $f2, $f14), placed there with -Ttext=0x0010E980.
        .set    noreorder
        .text
        .globl  _start
_start:
        addiu   $2, $0, 1           # 0010E980
        addiu   $3, $0, 2
        addu    $2, $2, $3
        sll     $2, $2, 1
        or      $4, $2, $0
        mul.s   $f28, $f2, $f14     # 0010E994
        jr      $31
        nop
