# Direct jumps: tail jumps past a function start become starts, in rounds; jumps inside a function
# stay edges.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
        jal     rounds_fn
        nop
        jal     s_fn
        nop
        jal     loop_fn
        nop
        jal     next_fn
        nop
        j       tail_target             # past the start of next_fn: a tail jump
        nop
next_fn:
        jr      $31
        nop
tail_target:
        jr      $31
        nop

rounds_fn:
        addiu   $2, $0, 1
t1:                                     # a start in the second round
        addiu   $2, $2, 1
t2:                                     # a start in the first round
        addiu   $2, $2, 2
a1:
        j       t1                      # crosses only t2, which becomes a start in the first round
        nop
s_fn:
        addiu   $2, $0, 3
a2:
        j       t2                      # crosses the start of s_fn
        nop

loop_fn:
        addiu   $2, $0, 4
loop_top:
        addiu   $2, $2, -1
        beq     $2, $0, loop_out
        nop
back:
        j       loop_top                # inside the function: an edge, no start
        nop
forward:
        j       loop_out                # forward inside the function: an edge, no start
        nop
dead:                                   # covered by the spans: no start, an orphan root
        addiu   $2, $2, 9
loop_out:
        jr      $31
        nop
