/* 32-bit integer arithmetic on generated operands, and 64-bit arithmetic built from 32-bit registers:
   products through the multiplier, quotients through the support helpers. */
#include "program.h"

/* Runs 32-bit and 64-bit operations over a 40 by 40 grid of operand pairs and folds the results
   into two running hashes, so a single wrong result shows up in the two values printed after the
   loops. The bit-counting, root and divisor helpers are then printed one by one for fixed samples.
   Everything derives from constant seeds and tables, which makes the output repeatable, but the
   order of draws and folds is part of the expected result. */
static uint32_t popcount32(uint32_t x) {
    uint32_t n = 0;
    for (; x; x &= x - 1)
        ++n;
    return n;
}

/* Zero gives 32: the probe bit is shifted out of the word and ends the loop. */
static uint32_t leading_zeros32(uint32_t x) {
    uint32_t n = 0;
    for (uint32_t bit = 0x80000000u; bit && !(x & bit); bit >>= 1)
        ++n;
    return n;
}

static uint32_t reverse_bits32(uint32_t x) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i, x >>= 1)
        r = r << 1 | (x & 1);
    return r;
}

static uint32_t gcd32(uint32_t a, uint32_t b) {
    while (b) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

/* Builds the root one binary digit at a time, starting from the largest power of four not above x.
   For x = 10, bit 4 leaves x = 6 and r = 4, then bit 1 leaves x = 1 and r = 3. */
static uint32_t isqrt32(uint32_t x) {
    uint32_t r = 0, bit = 1u << 30;
    while (bit > x)
        bit >>= 2;
    while (bit) {
        if (x >= r + bit) {
            x -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

static int32_t saturating_add(int32_t a, int32_t b) {
    int64_t s = (int64_t)a + b;
    return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : (int32_t)s;
}

/* Operands that reach the edges: zero, one, all ones, the sign bit, and random words. */
static uint32_t operand(uint32_t* state, uint32_t i) {
    static const uint32_t edges[] = {0,           1,      2,       0xFFFFFFFFu, 0x80000000u,
                                     0x7FFFFFFFu, 0xFFFF, 0x10000, 7,           0xFFFFFFF9u};
    /* The first ten indexes return edges without advancing the state. */
    if (i < sizeof edges / sizeof edges[0])
        return edges[i];
    uint32_t v = xorshift32(state);
    return i & 1 ? v >> (v & 31) : v;
}

void program_main(void) {
    uint32_t state = 2463534242u;
    uint32_t h32 = 2166136261u;
    uint64_t h64 = 0;
    for (uint32_t i = 0; i < 40; ++i) {
        for (uint32_t j = 0; j < 40; ++j) {
            /* A fresh, nonzero seed for each pair, so b depends only on i and j. */
            uint32_t sa = 99 + i * 40 + j;
            uint32_t a = operand(&state, i), b = operand(&sa, j);
            int32_t x = (int32_t)a, y = (int32_t)b;
            h32 = fnv1a32_u32(h32, a + b);
            h32 = fnv1a32_u32(h32, a - b);
            h32 = fnv1a32_u32(h32, a * b);
            h32 = fnv1a32_u32(h32, (uint32_t)((uint64_t)a * b >> 32));
            h32 = fnv1a32_u32(h32, (uint32_t)((int64_t)x * y >> 32));
            if (b != 0) {
                h32 = fnv1a32_u32(h32, a / b);
                h32 = fnv1a32_u32(h32, a % b);
                /* INT32_MIN / -1 overflows, which C leaves undefined. */
                if (!(x == INT32_MIN && y == -1)) {
                    h32 = fnv1a32_u32(h32, (uint32_t)(x / y));
                    h32 = fnv1a32_u32(h32, (uint32_t)(x % y));
                }
            }
            h32 = fnv1a32_u32(h32, a << (b & 31));
            h32 = fnv1a32_u32(h32, a >> (b & 31));
            h32 = fnv1a32_u32(h32, (uint32_t)(x >> (b & 31)));
            /* The outer mask turns a count of 32 into 0, so a rotation by zero yields a rather
               than an undefined shift. */
            h32 = fnv1a32_u32(h32, (a << (b & 31)) | (a >> ((32 - (b & 31)) & 31)));
            h32 = fnv1a32_u32(h32, (uint32_t)(x < y) << 1 | (a < b));
            h32 = fnv1a32_u32(h32, (uint32_t)saturating_add(x, y));
            h32 = fnv1a32_u32(h32, x < y ? a : b);
            h32 = fnv1a32_u32(h32, a > b ? a - b : b - a);

            /* 64-bit values made of two 32-bit registers. */
            uint64_t p = (uint64_t)a << 32 | b, q = (uint64_t)(b | 1) << (a & 31) | (a >> 3);
            /* q is never zero: the low bit forced into b moves up by at most 31 places and stays
               within 64 bits. */
            int64_t sp = (int64_t)p, sq = (int64_t)q;
            h64 = h64 * 31 + p * q;
            h64 = h64 * 31 + (p + q) - (p ^ q);
            h64 = h64 * 31 + p / q;
            h64 = h64 * 31 + p % q;
            if (!(sp == INT64_MIN && sq == -1)) {
                h64 = h64 * 31 + (uint64_t)(sp / sq);
                h64 = h64 * 31 + (uint64_t)(sp % sq);
            }
            h64 = h64 * 31 + (p << (b & 63)) + (p >> (a & 63)) + (uint64_t)(sp >> (b & 63));
            h64 = h64 * 31 + (uint64_t)(sp < sq) + 2 * (uint64_t)(p < q);
        }
    }
    put_u32(h32);
    put_u64(h64);

    static const uint32_t samples[] = {0,           1,           2,           3,     255,     256,
                                       0x12345678u, 0x80000000u, 0xFFFFFFFFu, 99991, 1u << 30};
    for (uint32_t i = 0; i < sizeof samples / sizeof samples[0]; ++i) {
        uint32_t v = samples[i];
        put_u32(popcount32(v));
        put_u32(leading_zeros32(v));
        put_u32(reverse_bits32(v));
        put_u32(isqrt32(v));
        /* The second operand is 15 * 2^14, so 255 gives 15 and 256 gives 256. */
        put_u32(gcd32(v, 0x0003C000u));
    }
}
