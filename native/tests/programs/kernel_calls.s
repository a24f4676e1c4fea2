# The kernel calls of the runtime's test programs, one function each: the number in v1, then SYSCALL.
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

        kernel_call AddIntcHandler, 16
        kernel_call AddDmacHandler, 18
        kernel_call EnableIntc, 20
        kernel_call EnableDmac, 22
        kernel_call CreateThread, 32
        kernel_call StartThread, 34
        kernel_call ExitThread, 35
        kernel_call RotateThreadReadyQueue, 43
        kernel_call GetThreadId, 47
        kernel_call SleepThread, 50
        kernel_call WakeupThread, 51
        kernel_call iWakeupThread, 52
        kernel_call EndOfHeap, 62
        kernel_call CreateSema, 64
        kernel_call SignalSema, 66
        kernel_call WaitSema, 68
        kernel_call SetSyscall, 116
        kernel_call GameCall, 125       # served by the game's own handler once it is installed
