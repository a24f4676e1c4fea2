# The walk through each function: syscalls, branches inside and out of a function, fall-through at a
# function's end, unreached words inside a function, an eret, filler and an unresolved indirect jump.
# No j instruction appears here, so the direct-jump rounds run once.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
        jal     syscall_fn
        nop
        jal     branchy
        nop
        jal     next_start
        nop
        jal     fallthrough_fn
        nop
        jal     fall_next
        nop
        jal     orphan_fn
        nop
        jal     eret_fn
        nop
        jal     indirect_fn
        nop
        jr      $31                     # a return: no indirect jump counted
        nop

syscall_fn:
        addiu   $3, $0, 1
        syscall
after_syscall:                          # a leader; the walk goes on
        addiu   $2, $2, 1
        jr      $31
        nop

branchy:
        beq     $4, $0, next_start      # to the next function's start: nothing recorded
        nop
        bne     $4, $5, next_middle     # into the middle of the next function: a cross branch
        nop
        addiu   $2, $0, 2
loop_top:                               # a leader inside straight code
        addiu   $2, $2, -1
        bgtz    $2, loop_top
        nop
        jr      $31
        nop

next_start:
        addiu   $2, $0, 3
next_middle:
        addiu   $2, $2, 1
        jr      $31
        nop

fallthrough_fn:                         # runs into the next function; the walk stops at its end
        addiu   $2, $0, 4
fall_next:
        jr      $31
        nop

orphan_fn:
        b       orphan_join
        nop
orphan_nop:                             # unreached zero word inside a function: filler
        nop
orphan_code:                            # unreached instruction: an orphan root
        addiu   $2, $2, 1
orphan_more:                            # reached from the orphan root
        addiu   $2, $2, 2
orphan_join:
        jr      $31
        nop

eret_fn:
        eret
after_eret:                             # a run starts after eret: a start nothing references
        addiu   $2, $0, 5
        jr      $31
        nop
filler:                                 # zero words between functions
        .word   0, 0, 0
unreferenced_fn:                        # code after a run boundary that nothing references
        addiu   $2, $0, 6
        jr      $31
        nop

indirect_fn:
        lui     $8, %hi(ind_taken)
        addiu   $8, $8, %lo(ind_taken)  # the address is taken in code
        beq     $4, $0, ind_join        # spans the words below, so none of them starts a function
        nop
ind_jr:
        jr      $8                      # no table: the walk follows the function's taken addresses
        nop
undecodable:
        .word   0x74000000              # a word that does not decode, never reached
ind_taken:
        addiu   $2, $0, 9
ind_join:
        jalr    $9                      # a call through a register returns
        nop
        jr      $31
        nop
        .word   0, 0                    # zero words after the last function
