/* The compute-heavy program of the speed benchmark, also one of the differential set: 4 MiB of
   generated data, its CRC32, then a quarter of a million words radix-sorted and hashed again. */
#include "program.h"

#define BYTES (4u << 20)
#define WORDS (1u << 18)

static uint8_t data[BYTES];
static uint32_t words[WORDS], scratch[WORDS];
static uint32_t crc_table[256];

static uint32_t crc32(const uint8_t* p, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i)
        c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

/* A least-significant-digit radix sort, a byte per pass. */
static void radix_sort(uint32_t* v, uint32_t* tmp, uint32_t n) {
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        uint32_t count[257] = {0};
        for (uint32_t i = 0; i < n; ++i)
            ++count[((v[i] >> shift) & 0xFF) + 1];
        for (uint32_t d = 0; d < 256; ++d)
            count[d + 1] += count[d];
        for (uint32_t i = 0; i < n; ++i)
            tmp[count[(v[i] >> shift) & 0xFF]++] = v[i];
        for (uint32_t i = 0; i < n; ++i)
            v[i] = tmp[i];
    }
}

void program_main(void) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
    uint32_t state = 0x1234567u;
    for (uint32_t i = 0; i < BYTES; i += 4) {
        uint32_t v = xorshift32(&state);
        data[i] = (uint8_t)v;
        data[i + 1] = (uint8_t)(v >> 8);
        data[i + 2] = (uint8_t)(v >> 16);
        data[i + 3] = (uint8_t)(v >> 24);
    }
    put_u32(crc32(data, BYTES));
    for (uint32_t i = 0; i < WORDS; ++i)
        words[i] = xorshift32(&state);
    radix_sort(words, scratch, WORDS);
    uint32_t sorted = 1;
    for (uint32_t i = 1; i < WORDS; ++i)
        sorted &= words[i - 1] <= words[i];
    put_u32(sorted);
    put_u32(crc32((const uint8_t*)words, WORDS * 4));
}
