/* Compiler output with 64-bit registers: loops, shifts and multiplies on 64-bit values, a switch,
   byte and halfword accesses, and calls. */
typedef unsigned long long u64;
typedef unsigned int u32;

static u64 state[8];
static const u32 weights[8] = {3, 5, 7, 11, 13, 17, 19, 23};

/* noinline keeps this a separate function, so its call stays in the program. */
__attribute__((noinline)) static u64 mix(u64 x, u32 k) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    /* The cast comes first: a shift by 33 would exceed the 32 bits of k. */
    x += (u64)k << 33;
    return x ^ (x >> 31);
}

__attribute__((noinline)) static int pick(int v) {
    switch (v & 7) {
    case 0: return v * 9;
    case 1: return v - 100;
    case 2: return v << 3;
    case 3: return v >> 2;
    case 4: return v ^ 0x5A5A;
    case 5: return -v;
    case 6: return v | 1;
    default: return v & 0xF0;
    }
}

int run(const unsigned char* bytes, const short* halves, int n) {
    u64 h = 0;
    for (int i = 0; i < n; ++i) {
        state[i & 7] = mix(state[i & 7] + bytes[i], weights[i & 7]);
        /* The halfword is sign-extended to 64 bits, so -1 lowers h by 1 modulo 2^64. */
        h += state[i & 7] + (u64)(long long)halves[i] + (u64)pick(i);
    }
    return (int)(h >> 32) ^ (int)h;
}

void _start(void) {
    static unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static short halves[16] = {-1, 2, -3, 4, -5, 6, -7, 8, -9, 10, -11, 12, -13, 14, -15, 16};
    /* volatile makes the store of r count, so the call to run cannot be dropped. */
    volatile int r = run(bytes, halves, 16);
    (void)r;
    /* The entry point has no caller to return to. */
    for (;;) {
    }
}
