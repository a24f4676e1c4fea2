# The bench sets the stack pointer, the result address ($4) and the round count ($5), and the run
# ends at the syscall after the program returns.
        .set noreorder
        .text
        .globl _start
_start:
        jal     float_program
        nop
        syscall
        nop
