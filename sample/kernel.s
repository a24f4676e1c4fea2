# The kernel calls of the sample program, one function each: the number in v1, then SYSCALL.
        .set    noreorder
        .text
        .macro  kernel_call name, number
        .globl  \name
        .ent    \name
\name:
        li      $3, \number
        syscall
        jr      $31
        nop
        .end    \name
        .endm

        kernel_call SetGsCrt, 2
        kernel_call AddIntcHandler, 16
        kernel_call EnableIntc, 20
        kernel_call CreateSema, 64
        kernel_call iSignalSema, 67
        kernel_call WaitSema, 68
        kernel_call FlushCache, 100
        kernel_call GsPutIMR, 113
