/* 64-bit integer arithmetic in 64-bit registers (built as n32): doubleword adds, shifts, compares,
   loads and stores, products and quotients through the support helpers, and the conversions between
   32-bit and 64-bit values. */
#include "program.h"

static uint64_t xorshift64(uint64_t* state) {
    uint64_t x = *state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return *state = x;
}

static uint64_t rotl64(uint64_t x, uint32_t r) {
    r &= 63;
    return r == 0 ? x : (x << r) | (x >> (64 - r));
}

static uint32_t popcount64(uint64_t x) {
    uint32_t n = 0;
    for (; x; x &= x - 1)
        ++n;
    return n;
}

/* Stein's binary greatest common divisor. */
static uint64_t binary_gcd64(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0)
        return a | b;
    uint32_t shift = 0;
    for (; ((a | b) & 1) == 0; ++shift) {
        a >>= 1;
        b >>= 1;
    }
    while ((a & 1) == 0)
        a >>= 1;
    do {
        while ((b & 1) == 0)
            b >>= 1;
        if (a > b) {
            uint64_t t = a;
            a = b;
            b = t;
        }
        b -= a;
    } while (b != 0);
    return a << shift;
}

/* The high doubleword of a 64 x 64-bit product, from 32-bit halves. */
static uint64_t multiply_high64(uint64_t a, uint64_t b) {
    uint64_t a0 = (uint32_t)a, a1 = a >> 32, b0 = (uint32_t)b, b1 = b >> 32;
    uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    uint64_t middle = (p00 >> 32) + (uint32_t)p01 + (uint32_t)p10;
    return p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

/* The sum of the decimal digits: a division by ten per digit. */
static uint32_t digit_sum64(uint64_t v) {
    uint32_t sum = 0;
    for (; v != 0; v /= 10)
        sum += (uint32_t)(v % 10);
    return sum;
}

static uint64_t values[64];

/* Zero, one, all ones, the sign bit, the 32-bit edges, then random doublewords. */
static const uint64_t edges[] = {0,
                                 1,
                                 0xFFFFFFFFFFFFFFFFull,
                                 0x8000000000000000ull,
                                 0x7FFFFFFFFFFFFFFFull,
                                 0xFFFFFFFFull,
                                 0x100000000ull,
                                 0x80000000ull,
                                 0xFFFFFFFF80000000ull};

void program_main(void) {
    uint64_t state = 88172645463325252ull;
    for (uint32_t i = 0; i < 64; ++i) {
        uint64_t random = xorshift64(&state);
        values[i] = i < sizeof edges / sizeof edges[0] ? edges[i] : random >> (i & 1 ? random & 63 : 0);
    }

    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < 64; ++i) {
        for (uint32_t j = 0; j < 64; ++j) {
            uint64_t a = values[i], b = values[j];
            int64_t x = (int64_t)a, y = (int64_t)b;
            uint64_t r = a + b;
            r ^= rotl64(a - b, 7);
            r += a * b;
            r ^= (a << (b & 63)) + (a >> (b & 63)) + (uint64_t)(x >> (b & 63));
            r += (uint64_t)(x < y) << 1 | (a < b);
            r ^= x < y ? a : b;
            if (b != 0) {
                r += a / b;
                r ^= a % b;
                if (!(x == INT64_MIN && y == -1)) {
                    r += (uint64_t)(x / y);
                    r ^= (uint64_t)(x % y);
                }
            }
            /* 32-bit operations on 64-bit registers sign-extend their results. */
            int32_t lo = (int32_t)((uint32_t)a + (uint32_t)b); /* wraps, as addu does */
            r += (uint64_t)(int64_t)lo;
            r ^= (uint64_t)((uint32_t)a >> (b & 31));
            h = (h ^ r) * 1099511628211ull;
        }
    }
    put_u64(h);

    for (uint32_t i = 0; i < 64; i += 7) {
        put_u32(popcount64(values[i]));
        put_u64(multiply_high64(values[i], values[63 - i]));
        put_u64(binary_gcd64(values[i], 0x0000F00D0000BEEFull));
        put_u32(digit_sum64(values[i]));
        put_u64(rotl64(values[i], i));
    }
}
