/* A register machine whose step is one large switch inside a loop with two dozen live values, so
   that GCC at -O2 keeps the jump table's address in a stack slot and reloads it before every jump
   (lw a0, N(sp); sll; addu; lw; jr). The test checks that shape in GCC's assembly. */
#include "program.h"

/* Steps through a 256-byte program in which each byte selects a switch case that changes one local
   or one memory word, after which all 24 locals are mixed with memory. The locals restart from the
   same constants on each call, while memory keeps its changes, so the eight rounds in program_main
   depend on their order. Both the returned value and a memory word are printed per round. */
static uint32_t run(const uint8_t* code, uint32_t steps, uint32_t* memory) {
    uint32_t r0 = 1u, r1 = 762u, r2 = 523u, r3 = 284u, r4 = 45u, r5 = 806u, r6 = 567u, r7 = 328u, r8 = 89u, r9 = 850u, r10 = 611u, r11 = 372u, r12 = 133u, r13 = 894u, r14 = 655u, r15 = 416u, r16 = 177u, r17 = 938u, r18 = 699u, r19 = 460u, r20 = 221u, r21 = 982u, r22 = 743u, r23 = 504u;
    for (uint32_t i = 0; i < steps; ++i) {
        /* The index wraps after 256 steps, and the remainder bounds the selector to 0 through 19.
           A byte of 39 gives 19, which has no case of its own and lands in default. */
        switch (code[i & 255] % 20) {
        case 0:
            /* Cases 0 to 18 rotate through add, xor, subtract and multiply with differing shifts,
               and each adds its own number, so a jump to the wrong case computes something else. */
            r0 = (r3 + (r1 >> 1)) + 0u;
            break;
        case 1:
            r1 = (r10 ^ (r6 >> 2)) + 1u;
            break;
        case 2:
            r2 = (r17 - (r11 >> 3)) + 2u;
            break;
        case 3:
            r3 = (r0 * (r16 >> 4)) + 3u;
            break;
        case 4:
            r4 = (r7 + (r21 >> 5)) + 4u;
            break;
        case 5:
            r5 = (r14 ^ (r2 >> 1)) + 5u;
            break;
        case 6:
            r6 = (r21 - (r7 >> 2)) + 6u;
            break;
        case 7:
            r7 = (r4 * (r12 >> 3)) + 7u;
            break;
        case 8:
            r8 = (r11 + (r17 >> 4)) + 8u;
            break;
        case 9:
            r9 = (r18 ^ (r22 >> 5)) + 9u;
            break;
        case 10:
            r10 = (r1 - (r3 >> 1)) + 10u;
            break;
        case 11:
            r11 = (r8 * (r8 >> 2)) + 11u;
            break;
        case 12:
            r12 = (r15 + (r13 >> 3)) + 12u;
            break;
        case 13:
            r13 = (r22 ^ (r18 >> 4)) + 13u;
            break;
        case 14:
            r14 = (r5 - (r23 >> 5)) + 14u;
            break;
        case 15:
            r15 = (r12 * (r4 >> 1)) + 15u;
            break;
        case 16:
            r16 = (r19 + (r9 >> 2)) + 16u;
            break;
        case 17:
            r17 = (r2 ^ (r14 >> 3)) + 17u;
            break;
        case 18:
            r18 = (r9 - (r19 >> 4)) + 18u;
            break;
        default:
            /* The only store to memory in the loop. The r0 update below reads this same word in
               the same step, so the store must come first. */
            memory[i & 63] ^= r0 + r23;
            break;
        }
        /* Every local is updated on every step, which keeps all of them live across the switch.
           The multipliers are odd, so multiplying modulo 2^32 loses no difference between two
           values. The memory index wraps at 64: at i = 60, r5 reads word 1. */
        r0 = r0 * 3u + memory[(i + 0) & 63];
        r1 = r1 * 5u + memory[(i + 1) & 63];
        r2 = r2 * 7u + memory[(i + 2) & 63];
        r3 = r3 * 9u + memory[(i + 3) & 63];
        r4 = r4 * 11u + memory[(i + 4) & 63];
        r5 = r5 * 13u + memory[(i + 5) & 63];
        r6 = r6 * 15u + memory[(i + 6) & 63];
        r7 = r7 * 17u + memory[(i + 7) & 63];
        r8 = r8 * 19u + memory[(i + 8) & 63];
        r9 = r9 * 21u + memory[(i + 9) & 63];
        r10 = r10 * 23u + memory[(i + 10) & 63];
        r11 = r11 * 25u + memory[(i + 11) & 63];
        r12 = r12 * 27u + memory[(i + 12) & 63];
        r13 = r13 * 29u + memory[(i + 13) & 63];
        r14 = r14 * 31u + memory[(i + 14) & 63];
        r15 = r15 * 33u + memory[(i + 15) & 63];
        r16 = r16 * 35u + memory[(i + 16) & 63];
        r17 = r17 * 37u + memory[(i + 17) & 63];
        r18 = r18 * 39u + memory[(i + 18) & 63];
        r19 = r19 * 41u + memory[(i + 19) & 63];
        /* No case reads or writes r20; it reaches the result through this update and the final
           xor. */
        r20 = r20 * 43u + memory[(i + 20) & 63];
        r21 = r21 * 45u + memory[(i + 21) & 63];
        r22 = r22 * 47u + memory[(i + 22) & 63];
        r23 = r23 * 49u + memory[(i + 23) & 63];
    }
    return r0 ^ r1 ^ r2 ^ r3 ^ r4 ^ r5 ^ r6 ^ r7 ^ r8 ^ r9 ^ r10 ^ r11 ^ r12 ^ r13 ^ r14 ^ r15 ^ r16 ^ r17 ^ r18 ^ r19 ^ r20 ^ r21 ^ r22 ^ r23;
}

void program_main(void) {
    static uint8_t code[256];
    static uint32_t memory[64];
    /* One generator fills code first and then memory, so swapping the loops would change both. */
    uint32_t state = 0x9E3779B9u;
    for (uint32_t i = 0; i < 256; ++i)
        code[i] = (uint8_t)xorshift32(&state);
    for (uint32_t i = 0; i < 64; ++i)
        memory[i] = xorshift32(&state);
    /* Step counts run from 2000 to 2679, so rounds stop at different places in the program. */
    for (uint32_t round = 0; round < 8; ++round) {
        put_u32(run(code, 2000 + round * 97, memory));
        put_u32(memory[round * 7]);
    }
}
