# Jump tables: the shapes of a bounded switch that are recognised, and the near misses that are not.
# Each function is one switch; a recognised one has its own cases after its jr, as a compiler lays
# them out.
        .set    noreorder
        .set    noat

# Four cases and a default, each a return with its own value.
        .macro  cases name
\name\()_c0:
        jr      $31
        addiu   $2, $0, 0
\name\()_c1:
        jr      $31
        addiu   $2, $0, 1
\name\()_c2:
        jr      $31
        addiu   $2, $0, 2
\name\()_c3:
        jr      $31
        addiu   $2, $0, 3
\name\()_default:
        jr      $31
        addiu   $2, $0, -1
        .endm

# The jump through the loaded entry.
        .macro  jump name, reg
\name\()_jr:
        jr      \reg
        nop
        .endm

        .text
        .globl  _start
_start:
        .irp    f, no_bound, basic, swapped, addiu, ori, deep, too_deep, deep_rt, too_deep_rt, both, neither, misaligned, max, too_many, nearest, zero_bound, outside, past_data, invalid, not_lw, stack, stack_hi, stack_epilogue, stack_two_values, stack_other_store, stack_moved
        jal     sw_\f
        nop
        .endr
        jr      $31
        nop

sw_no_bound:                            # no sltiu within 48 words: no table
        sll     $5, $5, 2
        lui     $1, %hi(tab_basic)
        addu    $1, $1, $5
        lw      $5, %lo(tab_basic)($1)
        jump    sw_no_bound, $5

sw_basic:
        sltiu   $1, $5, 5
        beq     $1, $0, sw_basic_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_basic)
        addu    $1, $1, $5
        lw      $5, %lo(tab_basic)($1)
        jump    sw_basic, $5
        cases   sw_basic

sw_swapped:                             # the table's address in the second operand of addu
        sltiu   $1, $5, 4
        beq     $1, $0, sw_swapped_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_swapped)
        addu    $1, $5, $1
        lw      $5, %lo(tab_swapped)($1)
        jump    sw_swapped, $5
        cases   sw_swapped

sw_addiu:                               # lui and addiu, then an entry at offset 0
        sltiu   $1, $5, 4
        beq     $1, $0, sw_addiu_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_addiu)
        addiu   $1, $1, %lo(tab_addiu)
        addu    $1, $1, $5
        lw      $5, 0($1)
        jump    sw_addiu, $5
        cases   sw_addiu

sw_ori:
        sltiu   $1, $5, 4
        beq     $1, $0, sw_ori_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_ori)
        ori     $1, $1, %lo(tab_ori)
        addu    $1, $1, $5
        lw      $5, 0($1)
        jump    sw_ori, $5
        cases   sw_ori

sw_deep:                                # three addiu steps above the lui
        sltiu   $1, $5, 4
        beq     $1, $0, sw_deep_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_deep)
        addiu   $1, $1, %lo(tab_deep)
        addiu   $1, $1, 4
        addiu   $1, $1, -4
        addu    $1, $1, $5
        lw      $5, 0($1)
        jump    sw_deep, $5
        cases   sw_deep

sw_too_deep:                            # four steps: the value is not worked out
        sltiu   $1, $5, 4
        beq     $1, $0, sw_too_deep_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_basic)
        addiu   $1, $1, %lo(tab_basic)
        addiu   $1, $1, 4
        addiu   $1, $1, 4
        addiu   $1, $1, -8
        addu    $1, $1, $5
        lw      $5, 0($1)
        jump    sw_too_deep, $5
sw_too_deep_default:
        jr      $31
        nop

sw_deep_rt:                             # three steps in the second operand
        sltiu   $1, $5, 4
        beq     $1, $0, sw_deep_rt_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_deep_rt)
        addiu   $1, $1, %lo(tab_deep_rt)
        addiu   $1, $1, 4
        addiu   $1, $1, -4
        addu    $1, $5, $1
        lw      $5, 0($1)
        jump    sw_deep_rt, $5
        cases   sw_deep_rt

sw_too_deep_rt:
        sltiu   $1, $5, 4
        beq     $1, $0, sw_too_deep_rt_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_basic)
        addiu   $1, $1, %lo(tab_basic)
        addiu   $1, $1, 4
        addiu   $1, $1, 4
        addiu   $1, $1, -8
        addu    $1, $5, $1
        lw      $5, 0($1)
        jump    sw_too_deep_rt, $5
sw_too_deep_rt_default:
        jr      $31
        nop

sw_both:                                # both operands of addu are constants
        sltiu   $1, $5, 4
        beq     $1, $0, sw_both_default
        lui     $5, 0
        lui     $1, %hi(tab_basic)
        addu    $1, $1, $5
        lw      $5, %lo(tab_basic)($1)
        jump    sw_both, $5
sw_both_default:
        jr      $31
        nop

sw_neither:                             # neither operand is a constant
        sltiu   $1, $5, 4
        beq     $1, $0, sw_neither_default
        sll     $5, $5, 2
        lw      $1, 0($4)
        addu    $1, $1, $5
        lw      $5, 0($1)
        jump    sw_neither, $5
sw_neither_default:
        jr      $31
        nop

sw_misaligned:                          # the table's address is not a multiple of 4
        sltiu   $1, $5, 4
        beq     $1, $0, sw_misaligned_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_basic)
        addu    $1, $1, $5
        lw      $5, %lo(tab_basic + 2)($1)
        jump    sw_misaligned, $5
sw_misaligned_default:
        jr      $31
        nop

sw_max:                                 # 4096 cases are accepted
        sltiu   $1, $5, 4096
        beq     $1, $0, sw_max_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_max)
        addu    $1, $1, $5
        lw      $5, %lo(tab_max)($1)
        jump    sw_max, $5
        cases   sw_max

sw_too_many:                            # 4097 are not, although every entry is a code address
        sltiu   $1, $5, 4097
        beq     $1, $0, sw_too_many_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_too_many)
        addu    $1, $1, $5
        lw      $5, %lo(tab_too_many)($1)
        jump    sw_too_many, $5
sw_too_many_default:
        jr      $31
        nop

sw_nearest:                             # the nearest sltiu decides, whatever register it tests
        sltiu   $1, $5, 5
        beq     $1, $0, sw_nearest_default
        sltiu   $8, $6, 3
        sll     $5, $5, 2
        lui     $1, %hi(tab_nearest)
        addu    $1, $1, $5
        lw      $5, %lo(tab_nearest)($1)
        jump    sw_nearest, $5
        cases   sw_nearest

sw_zero_bound:                          # sltiu with an immediate of 0 or less is passed over
        sltiu   $1, $5, 4
        beq     $1, $0, sw_zero_bound_default
        sltiu   $8, $6, 0
        sltiu   $9, $6, -1
        sll     $5, $5, 2
        lui     $1, %hi(tab_zero_bound)
        addu    $1, $1, $5
        lw      $5, %lo(tab_zero_bound)($1)
        jump    sw_zero_bound, $5
        cases   sw_zero_bound

sw_outside:                             # the last entry is no code address: no table at all
        sltiu   $1, $5, 3
        beq     $1, $0, sw_outside_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_outside)
        addu    $1, $1, $5
        lw      $5, %lo(tab_outside)($1)
        jump    sw_outside, $5
sw_outside_default:
        jr      $31
        nop

sw_past_data:                           # the table runs past the program's initialised data
        sltiu   $1, $5, 3
        beq     $1, $0, sw_past_data_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_past_data)
        addu    $1, $1, $5
        lw      $5, %lo(tab_past_data)($1)
        jump    sw_past_data, $5
sw_past_data_default:
        jr      $31
        nop

sw_invalid:                             # a word that does not decode ends the search
        sltiu   $1, $5, 4
        beq     $1, $0, sw_invalid_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_basic)
        addu    $1, $1, $5
        lw      $5, %lo(tab_basic)($1)
        .word   0x74000000
        jump    sw_invalid, $5
sw_invalid_default:
        jr      $31
        nop

sw_not_lw:                              # the jump register is not loaded by lw
        sltiu   $1, $5, 4
        beq     $1, $0, sw_not_lw_default
        sll     $5, $5, 2
        lui     $1, %hi(tab_basic)
        addu    $5, $1, $5
        jump    sw_not_lw, $5
sw_not_lw_default:
        jr      $31
        nop

# Large functions keep the table's address in a stack slot and reload it at the jump; the value is
# traced through the slot back to the function's frame set-up.
        .macro  far_away                # more words than the writer search looks back over
        .rept   30
        addiu   $8, $8, 1
        .endr
        .endm

sw_stack:                               # the whole address in the slot
        addiu   $29, $29, -32
        lui     $2, %hi(tab_stack)
        addiu   $2, $2, %lo(tab_stack)
        sw      $2, 20($29)
        far_away
        sltiu   $1, $5, 4
        beq     $1, $0, sw_stack_default
        lw      $4, 20($29)
        sll     $5, $5, 2
        addu    $5, $4, $5
        lw      $5, 0($5)
        jump    sw_stack, $5
        cases   sw_stack

sw_stack_hi:                            # only the high half in the slot, the low half at the load
        addiu   $29, $29, -32
        lui     $2, %hi(tab_stack_hi)
        sw      $2, 16($29)
        far_away
        sltiu   $1, $5, 4
        beq     $1, $0, sw_stack_hi_default
        sll     $5, $5, 2
        lw      $4, 16($29)
        addu    $5, $5, $4
        lw      $5, %lo(tab_stack_hi)($5)
        jump    sw_stack_hi, $5
        cases   sw_stack_hi

sw_stack_epilogue:                      # an earlier way out releases the frame only on that way
        addiu   $29, $29, -32
        lui     $2, %hi(tab_stack_epilogue)
        addiu   $2, $2, %lo(tab_stack_epilogue)
        sw      $2, 20($29)
        bne     $6, $0, 1f
        nop
        jr      $31
        addiu   $29, $29, 32
1:      far_away
        sltiu   $1, $5, 4
        beq     $1, $0, sw_stack_epilogue_default
        lw      $4, 20($29)
        sll     $5, $5, 2
        addu    $5, $4, $5
        lw      $5, 0($5)
        jump    sw_stack_epilogue, $5
        cases   sw_stack_epilogue

sw_stack_two_values:                    # the slot holds one of two values: no table
        addiu   $29, $29, -32
        lui     $2, %hi(tab_basic)
        sw      $2, 20($29)
        lui     $2, %hi(tab_stack)
        addiu   $2, $2, %lo(tab_stack)
        sw      $2, 20($29)
        far_away
        sltiu   $1, $5, 4
        beq     $1, $0, sw_stack_two_values_default
        lw      $4, 20($29)
        sll     $5, $5, 2
        addu    $5, $4, $5
        lw      $5, 0($5)
        jump    sw_stack_two_values, $5
sw_stack_two_values_default:
        jr      $31
        addiu   $29, $29, 32

sw_stack_other_store:                   # a byte stored into the slot: no table
        addiu   $29, $29, -32
        lui     $2, %hi(tab_stack)
        addiu   $2, $2, %lo(tab_stack)
        sw      $2, 20($29)
        sb      $0, 20($29)
        far_away
        sltiu   $1, $5, 4
        beq     $1, $0, sw_stack_other_store_default
        lw      $4, 20($29)
        sll     $5, $5, 2
        addu    $5, $4, $5
        lw      $5, 0($5)
        jump    sw_stack_other_store, $5
sw_stack_other_store_default:
        jr      $31
        addiu   $29, $29, 32

sw_stack_moved:                         # the stack pointer moves in between: no table
        addiu   $29, $29, -32
        lui     $2, %hi(tab_stack)
        addiu   $2, $2, %lo(tab_stack)
        sw      $2, 20($29)
        subu    $29, $29, $6
        far_away
        sltiu   $1, $5, 4
        beq     $1, $0, sw_stack_moved_default
        lw      $4, 20($29)
        sll     $5, $5, 2
        addu    $5, $4, $5
        lw      $5, 0($5)
        jump    sw_stack_moved, $5
sw_stack_moved_default:
        jr      $31
        addiu   $29, $29, 32

        .section .rodata, "a"
        .align  2
tab_ori:                                # first, so its address has a low half below 0x8000
        .word   sw_ori_c3, sw_ori_c2, sw_ori_c1, sw_ori_c0
tab_basic:
        .word   sw_basic_c0, sw_basic_c1, sw_basic_c2, sw_basic_c3, sw_basic_c0
tab_swapped:
        .word   sw_swapped_c0, sw_swapped_c1, sw_swapped_c2, sw_swapped_c3
tab_addiu:
        .word   sw_addiu_c0, sw_addiu_c1, sw_addiu_c2, sw_addiu_c3
tab_deep:
        .word   sw_deep_c0, sw_deep_c1, sw_deep_c2, sw_deep_c3
tab_deep_rt:
        .word   sw_deep_rt_c0, sw_deep_rt_c1, sw_deep_rt_c2, sw_deep_rt_c3
tab_nearest:
        .word   sw_nearest_c0, sw_nearest_c1, sw_nearest_c2, sw_nearest_c3, sw_nearest_c0
tab_zero_bound:
        .word   sw_zero_bound_c0, sw_zero_bound_c1, sw_zero_bound_c2, sw_zero_bound_c3
tab_stack:
        .word   sw_stack_c0, sw_stack_c1, sw_stack_c2, sw_stack_c3
tab_stack_hi:
        .word   sw_stack_hi_c0, sw_stack_hi_c1, sw_stack_hi_c2, sw_stack_hi_c3
tab_stack_epilogue:
        .word   sw_stack_epilogue_c0, sw_stack_epilogue_c1, sw_stack_epilogue_c2, sw_stack_epilogue_c3
tab_outside:
        .word   sw_basic_c0, sw_basic_c1, 0x00000010
tab_max:
        .rept   1024
        .word   sw_max_c0, sw_max_c1, sw_max_c2, sw_max_c3
        .endr
tab_too_many:
        .rept   1024
        .word   sw_basic_c0, sw_basic_c1, sw_basic_c2, sw_basic_c3
        .endr
        .word   sw_basic_c0

        .data
case_pointer:                           # a code pointer to a case: never a function start
        .word   sw_basic_c2

        .section .lastdata, "aw"
tab_past_data:                          # two entries, the last words of the program's file data
        .word   sw_basic_c0, sw_basic_c1
