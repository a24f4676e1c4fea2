# Start-up of the sample program: set up the main thread and the heap as a game does,
# call main, and hand its result to the kernel's Exit call.
        .set    noreorder
        .text
        .globl  _start
        .ent    _start
_start:
        la      $28, _gp
        move    $4, $28             # SetupThread(gp, stack = end of RAM, size 64 KiB)
        li      $5, -1
        li      $6, 0x10000
        li      $3, 60
        syscall
        addiu   $29, $2, -16        # the kernel answers the top of the stack
        la      $4, _end            # SetupHeap(end of the program, up to the stack)
        li      $5, -1
        li      $3, 61
        syscall
        jal     main
        nop
        move    $4, $2              # Exit(main's result)
        li      $3, 4
        syscall
1:      b       1b
        nop
        .end    _start
