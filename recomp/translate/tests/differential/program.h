/* What every differential program shares: fixed-width types and the buffer of results that the test
   compares between the translated run and the native one. Results never hold a pointer or a `long`,
   whose sizes differ between the console and the host. */
#ifndef QOR_DIFFERENTIAL_PROGRAM_H
#define QOR_DIFFERENTIAL_PROGRAM_H

#include <stdint.h>

#define RESULT_CAPACITY 16384u

struct ResultBuffer {
    uint32_t size;
    uint8_t bytes[RESULT_CAPACITY];
};

/* On the console at a fixed address of guest RAM (program.ld), natively an ordinary variable. */
extern struct ResultBuffer result_buffer;

static inline void put_u8(uint32_t v) {
    if (result_buffer.size < RESULT_CAPACITY)
        result_buffer.bytes[result_buffer.size++] = (uint8_t)v;
}

/* Little-endian on both sides, byte by byte. */
static inline void put_u32(uint32_t v) {
    put_u8(v);
    put_u8(v >> 8);
    put_u8(v >> 16);
    put_u8(v >> 24);
}

static inline void put_u64(uint64_t v) {
    put_u32((uint32_t)v);
    put_u32((uint32_t)(v >> 32));
}

/* A small generator for test data, the same on both sides. */
static inline uint32_t xorshift32(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

static inline uint32_t fnv1a32_u32(uint32_t hash, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        hash ^= (v >> (8 * i)) & 0xFF;
        hash *= 16777619u;
    }
    return hash;
}

/* The program's work; it reports through put_u8, put_u32 and put_u64. */
void program_main(void);

#endif
