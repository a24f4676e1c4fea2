# A program for the runtime's end-to-end tests. Until the recompiler translates it, each test's code
# library stands in for the translation of the first two instructions and leaves the pc at one of
# the places below.
        .set    noreorder
        .text
        .globl  _start
_start:
        li      $3, 4               # 00100000: Exit ...
        li      $4, 42              # 00100004: ... with 42; an untranslated instruction
        syscall                     # 00100008
1:      b       1b                  # 0010000C
        nop
