/* Divisions built with GCC's default checks: a trap word after every division by a register, which
   must fall through since no divisor here is zero (and none divides INT32_MIN by -1). Quotients and
   remainders in loops, through a switch over the operation, and on signed and unsigned operands. */
#include "program.h"

enum { QUOTIENT, REMAINDER, UQUOTIENT, UREMAINDER, MIXED, SCALED, HALVES, DIGITS, OPERATIONS };

static uint32_t digit_sum(uint32_t x, uint32_t base) {
    uint32_t sum = 0;
    while (x) {
        sum += x % base;
        x /= base;
    }
    return sum;
}

static uint32_t operate(uint32_t op, uint32_t a, uint32_t b) {
    int32_t sa = (int32_t)a, sb = (int32_t)b;
    switch (op) {
    case QUOTIENT:
        return (uint32_t)(sa / sb);
    case REMAINDER:
        return (uint32_t)(sa % sb);
    case UQUOTIENT:
        return a / b;
    case UREMAINDER:
        return a % b;
    case MIXED:
        return (uint32_t)(sa / sb) * b + (uint32_t)(sa % sb);
    case SCALED:
        return (a >> 3) / (b | 1) + (a << 3) % (b | 1);
    case HALVES:
        return (uint32_t)((int32_t)(int16_t)a / (int32_t)((b & 0x7FFF) | 1));
    default:
        return digit_sum(a, (b & 15) + 2);
    }
}

void program_main(void) {
    uint32_t state = 0x2545F491u;
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < 3000; ++i) {
        uint32_t a = xorshift32(&state);
        uint32_t b = xorshift32(&state) >> (i % 31);
        if (b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu))
            b = 7;
        hash = fnv1a32_u32(hash, operate(i % OPERATIONS, a, b));
    }
    put_u32(hash);
    /* Small divisors at both ends of the signed range. */
    static const int32_t dividends[] = {2147483647, -2147483647 - 1, -7, 7, 0, -1};
    static const int32_t divisors[] = {1, -1, 2, -2, 3, 2147483647, -2147483647 - 1};
    for (uint32_t i = 0; i < sizeof dividends / sizeof dividends[0]; ++i) {
        for (uint32_t j = 0; j < sizeof divisors / sizeof divisors[0]; ++j) {
            int32_t n = dividends[i], d = divisors[j];
            if (n == -2147483647 - 1 && d == -1)
                continue;
            put_u32((uint32_t)(n / d));
            put_u32((uint32_t)(n % d));
            put_u32((uint32_t)n / (uint32_t)d);
        }
    }
}
