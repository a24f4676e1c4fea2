# Function starts from calls and the entry, from addresses taken in data and in code, and from runs of
# code that nothing references.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:                                 # the entry, also called below: it stays "entry"
        jal     callee
        nop
        jal     jal_next                # a call of the word after its own delay slot: a start
        nop
jal_next:
        bgezal  $0, bal_next            # a branch-and-link to the word after its delay slot: no start
        nop
bal_next:
        bgezal  $0, bal_target          # a branch-and-link target: a start
        nop
        lui     $4, %hi(built)          # lui and addiu build a taken address
        addiu   $4, $4, %lo(built)
        lui     $5, %hi(split)          # the same pair split by an unrelated j
        j       split_join
        nop
split_join:
        addiu   $5, $5, %lo(split)      # after the j's delay slot the register holds nothing
        lui     $6, %hi(in_slot)
        jal     covered_fn
        addiu   $6, $6, %lo(in_slot)    # in the delay slot of a jal: still combines with the lui
        lui     $7, %hi(callee)
        ori     $7, $7, %lo(callee)     # ori builds one too
        jal     _start
        nop
        jr      $31
        nop

callee:
        addiu   $2, $0, 1
built:                                  # taken, but in straight-line code: no start
        addiu   $2, $2, 1
split:
        addiu   $2, $2, 2
in_slot:
        addiu   $2, $2, 3
        jr      $31
        nop

bal_target:
        jr      $31
        nop

covered_fn:
        beq     $4, $0, covered_end     # spans every word below, so no run there starts a function
        nop
        jr      $31
        nop
after_jr:                               # a code pointer in data right after jr ra and its delay slot
        addiu   $2, $0, 1
        jr      $31
        nop
        .rept   16
        .word   0
        .endr
after_16:                               # sixteen zero words in between: still a start
        addiu   $2, $0, 2
        jr      $31
        nop
        .rept   17
        .word   0
        .endr
after_17:                               # seventeen: no start (an orphan root instead)
        addiu   $2, $0, 3
mid_code:                               # a code pointer into straight-line code: no start
        addiu   $2, $2, 1
covered_end:
        jr      $31
        nop
        .word   0, 0
taken_run:                              # after a run boundary, taken in data, nothing calls it
        addiu   $2, $0, 4
        jr      $31
        nop
        .word   0
unreferenced:                           # after a run boundary, nothing references it
        addiu   $2, $0, 5
        jr      $31
        nop

        .data
pointers:
        .word   after_jr, after_16, after_17, mid_code, taken_run
        .word   0x00100001              # not word-aligned: no code address
        .word   0x12345678              # outside the code
