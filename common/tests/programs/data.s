# Initialised data and a zero-filled area, so the program has memory beyond its file part.
        .data
        .globl  table
table:  .word   0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00
        .bss
        .globl  scratch
scratch: .space 0x100
