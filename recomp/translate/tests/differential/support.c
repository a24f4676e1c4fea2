/* The compiler helpers the differential programs need on the console, our own: Debian's libgcc for
   these targets cannot be linked with R5900 code, and the R5900 has no 64-bit multiply or divide. */
typedef unsigned int u32;
typedef unsigned long long u64;
typedef long long s64;

/* The full product of two words from 16-bit halves: in n32 code the compiler would make a 32 x 32 ->
   64 product a call of __muldi3 itself. */
static u64 multiply_words(u32 a, u32 b) {
    u32 a0 = a & 0xFFFF, a1 = a >> 16, b0 = b & 0xFFFF, b1 = b >> 16;
    u32 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    u32 middle = (p00 >> 16) + (p01 & 0xFFFF) + (p10 & 0xFFFF);
    u32 low = (p00 & 0xFFFF) | middle << 16;
    u32 high = p11 + (p01 >> 16) + (p10 >> 16) + (middle >> 16);
    return (u64)high << 32 | low;
}

u64 __muldi3(u64 a, u64 b) {
    u32 al = (u32)a, ah = (u32)(a >> 32), bl = (u32)b, bh = (u32)(b >> 32);
    return multiply_words(al, bl) + ((u64)(al * bh + ah * bl) << 32);
}

/* Shift and subtract; the callers never divide by zero. */
static u64 udivmod(u64 n, u64 d, u64* remainder) {
    if ((n >> 32) == 0 && (d >> 32) == 0) {
        *remainder = (u32)n % (u32)d;
        return (u32)n / (u32)d;
    }
    u64 q = 0, r = 0;
    for (int i = 63; i >= 0; --i) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= (u64)1 << i;
        }
    }
    *remainder = r;
    return q;
}

u64 __udivdi3(u64 n, u64 d) {
    u64 r;
    return udivmod(n, d, &r);
}

u64 __umoddi3(u64 n, u64 d) {
    u64 r;
    udivmod(n, d, &r);
    return r;
}

static u64 magnitude(s64 v) {
    return v < 0 ? 0 - (u64)v : (u64)v;
}

s64 __divdi3(s64 n, s64 d) {
    u64 r;
    u64 q = udivmod(magnitude(n), magnitude(d), &r);
    return (n < 0) != (d < 0) ? (s64)(0 - q) : (s64)q;
}

s64 __moddi3(s64 n, s64 d) {
    u64 r;
    udivmod(magnitude(n), magnitude(d), &r);
    return n < 0 ? (s64)(0 - r) : (s64)r;
}

/* The compiler may turn a copy or a clearing loop into these calls; they must not become calls of
   themselves. */
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* p, int c, u32 n) {
    unsigned char* b = p;
    while (n--)
        *b++ = (unsigned char)c;
    return p;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memcpy(void* to, const void* from,
                                                                           u32 n) {
    unsigned char* d = to;
    const unsigned char* s = from;
    while (n--)
        *d++ = *s++;
    return to;
}
