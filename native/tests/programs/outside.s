# A program with a data segment that runs past the end of the 32 MiB of RAM.
        .set    noreorder
        .text
        .globl  _start
_start:
        jr      $31
        nop
        .data
        .word   1, 2, 3, 4, 5, 6, 7, 8
