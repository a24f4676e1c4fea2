/* Deep loops, built as n32: each runs far longer than one instruction budget. A sieve of primes,
   Collatz chains in 64-bit values, a 64-bit linear congruential generator and a matrix product. */
#include "program.h"

/* Runs four independent computations one after the other and reports a few totals of each, so a
   long run leaves a small result. The sieve relies on composite starting zeroed, as static storage
   does. The matrix product is reduced to one hash over its entries, row by row. */
#define SIEVE 600000

static uint8_t composite[SIEVE];

static uint32_t a[48][48], b[48][48], c[48][48];

void program_main(void) {
    uint32_t primes = 0;
    uint64_t prime_sum = 0;
    for (uint32_t i = 2; i < SIEVE; ++i) {
        if (composite[i])
            continue;
        ++primes;
        prime_sum += i;
        /* Starts at i * 2, which stays far below the 32-bit limit; i * i would wrap for i from
           65536 on. */
        for (uint32_t j = i * 2; j < SIEVE; j += i)
            composite[j] = 1;
    }
    put_u32(primes);
    put_u64(prime_sum);

    uint32_t longest = 0, longest_start = 0;
    uint64_t highest = 0;
    for (uint32_t n = 1; n < 30000; ++n) {
        uint64_t x = n;
        uint32_t length = 0;
        while (x != 1) {
            x = x & 1 ? 3 * x + 1 : x >> 1;
            if (x > highest)
                highest = x;
            ++length;
        }
        /* The strict comparison keeps the smallest start when two chains are equally long. A start
           of 6 takes 8 steps. */
        if (length > longest) {
            longest = length;
            longest_start = n;
        }
    }
    put_u32(longest);
    put_u32(longest_start);
    put_u64(highest);

    uint64_t x = 42, sum = 0;
    for (uint32_t i = 0; i < 200000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        sum += x >> 33;
    }
    put_u64(x);
    put_u64(sum);

    uint32_t state = 99;
    for (uint32_t i = 0; i < 48; ++i)
        for (uint32_t j = 0; j < 48; ++j) {
            a[i][j] = xorshift32(&state) & 0xFFFF;
            b[i][j] = xorshift32(&state) & 0xFFFF;
        }
    for (uint32_t i = 0; i < 48; ++i)
        for (uint32_t j = 0; j < 48; ++j) {
            /* One product of two 16-bit values fits 32 bits, but the sum of 48 may wrap, so
               entries are modulo 2^32. */
            uint32_t s = 0;
            for (uint32_t k = 0; k < 48; ++k)
                s += a[i][k] * b[k][j];
            c[i][j] = s;
        }
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < 48; ++i)
        for (uint32_t j = 0; j < 48; ++j)
            hash = fnv1a32_u32(hash, c[i][j]);
    put_u32(hash);
}
