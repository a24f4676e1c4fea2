# Start-up of a differential program: a stack near the top of guest RAM, the program's work, then
# a SYSCALL word, where the test bench ends the run.
        .set    noreorder
        .text
        .globl  _start
        .ent    _start
_start:
        lui     $29, 0x01F0
        jal     program_main
        nop
        syscall
1:      b       1b
        nop
        .end    _start
