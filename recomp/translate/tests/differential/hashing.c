/* Hashing over a generated buffer: CRC32 by table and bit by bit, FNV-1a in 32 and 64 bits, Adler-32,
   djb2 and a MurmurHash3-style 32-bit hash. */
#include "program.h"

/* Fills the static buffer with pseudo-random bytes from a fixed seed, hashes prefixes of it with
   each algorithm and reports the digests through put_u32 and put_u64. make_crc_table has to run
   before crc32_table, which reads the static table; the other hashes depend on nothing but their
   arguments. All hash arithmetic is unsigned, so overflow wraps and is part of the result. */
#define SIZE 32768

static uint8_t buffer[SIZE];
static uint32_t crc_table[256];

static void make_crc_table(void) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

static uint32_t crc32_table(const uint8_t* p, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i)
        c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static uint32_t crc32_bits(const uint8_t* p, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

static uint32_t fnv1a32(const uint8_t* p, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

static uint64_t fnv1a64(const uint8_t* p, uint32_t n) {
    uint64_t h = 14695981039346656037ull;
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

static uint32_t adler32(const uint8_t* p, uint32_t n) {
    uint32_t a = 1, b = 0;
    for (uint32_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521u;
        /* Reducing at each step keeps b below 65521, so it fits the upper 16 bits of the result. */
        b = (b + a) % 65521u;
    }
    return b << 16 | a;
}

static uint32_t djb2(const uint8_t* p, uint32_t n) {
    uint32_t h = 5381;
    for (uint32_t i = 0; i < n; ++i)
        h = h * 33u + p[i];
    return h;
}

/* r has to be 1 to 31, since 0 would shift right by 32, which C leaves undefined. */
static uint32_t rotl32(uint32_t x, uint32_t r) {
    return (x << r) | (x >> (32 - r));
}

static uint32_t murmur3(const uint8_t* p, uint32_t n, uint32_t seed) {
    uint32_t h = seed;
    uint32_t blocks = n / 4;
    for (uint32_t i = 0; i < blocks; ++i) {
        /* Building the word from bytes makes it little-endian on every host and needs no aligned
           pointer. */
        uint32_t k = (uint32_t)p[4 * i] | (uint32_t)p[4 * i + 1] << 8 | (uint32_t)p[4 * i + 2] << 16 |
                     (uint32_t)p[4 * i + 3] << 24;
        k *= 0xCC9E2D51u;
        k = rotl32(k, 15);
        k *= 0x1B873593u;
        h ^= k;
        h = rotl32(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    uint32_t k = 0;
    /* Mixes in the 1 to 3 bytes after the last whole block: for n = 7, blocks is 1 and the cases
       read p[6], p[5] and p[4]. When n is a multiple of 4, h stays as it is. */
    switch (n & 3) {
    case 3:
        k ^= (uint32_t)p[4 * blocks + 2] << 16;
        /* fall through */
    case 2:
        k ^= (uint32_t)p[4 * blocks + 1] << 8;
        /* fall through */
    case 1:
        k ^= p[4 * blocks];
        k *= 0xCC9E2D51u;
        k = rotl32(k, 15);
        k *= 0x1B873593u;
        h ^= k;
    }
    h ^= n;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

void program_main(void) {
    uint32_t state = 0xC0FFEE;
    for (uint32_t i = 0; i < SIZE; ++i)
        buffer[i] = (uint8_t)(xorshift32(&state) >> 11);
    make_crc_table();
    static const uint32_t lengths[] = {0, 1, 3, 4, 7, 1000, 4093, SIZE};
    for (uint32_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        uint32_t n = lengths[i];
        put_u32(crc32_table(buffer, n));
        put_u32(fnv1a32(buffer, n));
        put_u64(fnv1a64(buffer, n));
        put_u32(adler32(buffer, n));
        put_u32(djb2(buffer, n));
        put_u32(murmur3(buffer, n, 0x9747B28Cu));
    }
    put_u32(crc32_bits(buffer, 4096));
    put_u32(crc32_table((const uint8_t*)"123456789", 9)); /* the check value CBF43926 */
}
