# Loops at its entry forever.
        .set    noreorder
        .text
        .globl  _start
        .ent    _start
_start:
1:      b       1b
        nop
        .end    _start
