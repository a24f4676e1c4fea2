# The RPC call with all nine of its arguments (o32 C code passes only four in registers), and an end
# function that records what it was given.
        .set    noreorder
        .text

# call_rpc(words): words = client, function, mode, send, send size, receive, receive size, end function,
# end-function argument; the last goes in the first stack word, the others in $4-$11.
        .globl  call_rpc
        .ent    call_rpc
call_rpc:
        addiu   $29, $29, -32
        sw      $31, 28($29)
        move    $12, $4
        lw      $13, 32($12)
        sw      $13, 0($29)
        la      $13, rpc_caller_sp
        sw      $29, 0($13)
        lw      $4, 0($12)
        lw      $5, 4($12)
        lw      $6, 8($12)
        lw      $7, 12($12)
        lw      $8, 16($12)
        lw      $9, 20($12)
        lw      $10, 24($12)
        jal     sif_call_rpc
        lw      $11, 28($12)
        lw      $31, 28($29)
        jr      $31
        addiu   $29, $29, 32
        .end    call_rpc

        .globl  end_function
        .ent    end_function
end_function:
        la      $8, end_seen
        sw      $4, 0($8)
        sw      $29, 4($8)
        lw      $9, 8($8)
        addiu   $9, $9, 1
        jr      $31
        sw      $9, 8($8)
        .end    end_function
