/* Switch statements that become jump tables: a bytecode interpreter whose dispatch loop runs through
   its table, a character classifier and a small state machine. */
#include "program.h"

/* Interprets two bytecode programs, classifies 20000 pseudo-random characters and checks nine
   strings against a number grammar, emitting the results along the way. In the interpreter pc
   indexes the bytecode and sp counts the used stack slots, so the top is stack[sp - 1]. The step
   count adds up over both runs and is therefore output after them. HALT has no case of its own and
   ends a run through the default. */
enum { PUSH, ADD, SUB, MUL, DUP, SWAP, OVER, DROP, JNZ, DEC, MOD, EQ, NOT, ROT, PRINT, HALT };

/* The interpreter does not check sp, so the bytecode must stay within 64 values and never pop more
   than it pushed. */
static uint32_t stack[64];
static uint32_t steps;

static void run_vm(const uint8_t* code) {
    uint32_t sp = 0, pc = 0;
    for (;;) {
        ++steps;
        uint8_t op = code[pc++];
        switch (op) {
        case PUSH:
            /* The operand is one byte, so a pushed constant lies in 0 to 255. */
            stack[sp++] = code[pc++];
            break;
        case ADD:
            --sp;
            stack[sp - 1] += stack[sp];
            break;
        case SUB:
            --sp;
            stack[sp - 1] -= stack[sp];
            break;
        case MUL:
            --sp;
            stack[sp - 1] *= stack[sp];
            break;
        case DUP:
            stack[sp] = stack[sp - 1];
            ++sp;
            break;
        case SWAP: {
            uint32_t t = stack[sp - 1];
            stack[sp - 1] = stack[sp - 2];
            stack[sp - 2] = t;
            break;
        }
        case OVER:
            stack[sp] = stack[sp - 2];
            ++sp;
            break;
        case DROP:
            --sp;
            break;
        case JNZ: {
            /* The target is an absolute offset and is read even when the jump is not taken, so
               that pc moves past it. The tested value is popped, which is why both programs DUP
               their counter first. */
            uint8_t target = code[pc++];
            if (stack[--sp] != 0)
                pc = target;
            break;
        }
        case DEC:
            --stack[sp - 1];
            break;
        case MOD:
            --sp;
            /* Setting the lowest bit keeps the divisor from being zero. An even divisor grows by
               one: 10 MOD 4 computes 10 % 5 = 0. */
            stack[sp - 1] %= stack[sp] | 1;
            break;
        case EQ:
            --sp;
            stack[sp - 1] = stack[sp - 1] == stack[sp];
            break;
        case NOT:
            stack[sp - 1] = !stack[sp - 1];
            break;
        /* The third value moves to the top: [s n n] becomes [n n s], so nested_program can add n
           to its sum s. */
        case ROT: {
            uint32_t t = stack[sp - 3];
            stack[sp - 3] = stack[sp - 2];
            stack[sp - 2] = stack[sp - 1];
            stack[sp - 1] = t;
            break;
        }
        case PRINT:
            put_u32(stack[--sp]);
            break;
        default:
            return;
        }
    }
}

/* acc = 1; n = 200; loop: acc = acc * 3 + n (mod nothing); n -= 1; while n; print acc.
   Stack: [acc n]. */
static const uint8_t loop_program[] = {
    PUSH,          1,    PUSH, 200,
    /* 4: */ SWAP, PUSH, 3,    MUL, OVER, ADD, SWAP, DEC, DUP, JNZ, 4, DROP, PRINT, HALT,
};

/* Counts down from 250 a hundred times, printing a checksum each time round. */
static const uint8_t nested_program[] = {
    PUSH,          100,
    /* 2: */ PUSH, 250, PUSH, 0,    SWAP,
    /* 7: */ DUP,  ROT, ADD,  SWAP, DEC,  DUP, JNZ, 7, DROP, PRINT, DEC, DUP, JNZ, 2, DROP, HALT,
};

static uint32_t classify(uint8_t c) {
    switch (c) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
        return 1;
    case 'b':
    case 'c':
    case 'd':
    case 'f':
    case 'g':
        return 2;
    case 'h':
    case 'j':
    case 'k':
    case 'l':
    case 'm':
        return 3;
    case 'n':
    case 'p':
    case 'q':
    case 'r':
    case 's':
        return 4;
    case 't':
    case 'v':
    case 'w':
    case 'x':
        return 5;
    case 'y':
        return 6;
    case 'z':
        return 7;
    default:
        return 0;
    }
}

enum State { START, INTEGER, FRACTION, EXPONENT, EXPONENT_SIGN, EXPONENT_DIGITS, FAILED };

/* Accepts numbers such as "12", "3.25", "1e9", "6.02e+23". */
static uint32_t accepts_number(const char* s) {
    enum State state = START;
    for (; *s; ++s) {
        char c = *s;
        int digit = c >= '0' && c <= '9';
        switch (state) {
        case START:
            state = digit ? INTEGER : FAILED;
            break;
        case INTEGER:
            /* The dot alone leads to FRACTION, an accepting state, so "3." passes as well. */
            state = digit ? INTEGER : c == '.' ? FRACTION : c == 'e' ? EXPONENT : FAILED;
            break;
        case FRACTION:
            state = digit ? FRACTION : c == 'e' ? EXPONENT : FAILED;
            break;
        case EXPONENT:
            state = digit ? EXPONENT_DIGITS : c == '+' || c == '-' ? EXPONENT_SIGN : FAILED;
            break;
        /* The two states share their transitions but differ at the end of the string: "1e+" is
           rejected, "1e+2" accepted. */
        case EXPONENT_SIGN:
        case EXPONENT_DIGITS:
            state = digit ? EXPONENT_DIGITS : FAILED;
            break;
        /* This is reached only if characters follow the failing one; a failure on the last
           character is caught by the final test. */
        case FAILED:
            return 0;
        }
    }
    return state == INTEGER || state == FRACTION || state == EXPONENT_DIGITS;
}

void program_main(void) {
    run_vm(loop_program);
    run_vm(nested_program);
    /* loop_program takes 2 + 200 * 9 + 3 = 1805 steps and nested_program 1 + 100 * (3 + 250 * 7 +
       5) + 2 = 175803, each with its HALT, so this is 177608. */
    put_u32(steps);

    uint32_t state = 4242, hash = 2166136261u;
    /* The range of 30 reaches four characters past 'z', so the default of classify is used too. */
    for (uint32_t i = 0; i < 20000; ++i)
        hash = fnv1a32_u32(hash, classify((uint8_t)('a' + xorshift32(&state) % 30)));
    put_u32(hash);

    static const char* const numbers[] = {"12",    "3.25", "1e9", "6.02e+23", "e5",
                                          "1.2.3", "7e",   "",    "0.5e-1x"};
    uint32_t accepted = 0;
    /* The first string ends up in the highest bit. The first four are accepted and the other five
       are not, which gives binary 111100000, or 480. */
    for (uint32_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i)
        accepted = accepted << 1 | accepts_number(numbers[i]);
    put_u32(accepted);
}
