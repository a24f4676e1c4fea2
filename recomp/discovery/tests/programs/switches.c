/* Switch statements of the shapes a compiler turns into jump tables: dense and with holes, in a loop,
   nested, on characters, with and without a default, and one too small for a table. */
typedef unsigned int u32;

/* Volatile, so the compiler must perform each read and write and cannot work out at build time
   which case main selects. */
volatile u32 sink;

/* Cases 0 to 9 leave no gap, so a single unsigned test for x below 10 can guard a table. Each case
   computes something different from y, which keeps the bodies from folding into a lookup of
   constants. */
__attribute__((noinline)) u32 dense(u32 x, u32 y) {
    switch (x) {
    case 0: return y + 11;
    case 1: return y * 7;
    case 2: return y ^ 0x5A;
    case 3: return y - 9;
    case 4: return y << 3;
    case 5: return y >> 2;
    case 6: return ~y;
    case 7: return y | 0x100;
    case 8: return y & 0xF0;
    case 9: return y * y;
    default: return 0;
    }
}

/* The cases span 10 to 20 with 12, 15 and 18 absent: a table over that span has 11 entries, and
   those three must lead to the default, which returns -1. */
__attribute__((noinline)) int holes(int x, int y) {
    switch (x) {
    case 10: return y + 1;
    case 11: return y * 4;
    case 13: return y - 9;
    case 14: return y << 4;
    case 16: return y ^ 25;
    case 17: return y | 36;
    case 19: return y & 49;
    case 20: return y >> 6;
    default: return -1;
    }
}

__attribute__((noinline)) u32 in_loop(const unsigned char *p, u32 n) {
    u32 h = 0;
    for (u32 i = 0; i < n; ++i) {
        switch (p[i] & 7) {
        /* The mask limits the selector to 0 through 7 and each value has a case, so no default is
           needed. */
        case 0: h += 3; break;
        case 1: h ^= h << 5; break;
        case 2: h -= p[i]; break;
        case 3: h = h * 31 + 1; break;
        case 4: h |= 0x80; break;
        case 5: h >>= 1; break;
        /* Continues the for loop, so this element skips the store to sink below. With the array
           main passes, the final 6 lands here and h stays 82494. */
        case 6: continue;
        case 7: h += i; break;
        }
        sink = h;
    }
    return h;
}

__attribute__((noinline)) int nested(int a, int b) {
    switch (a) {
    case 0:
        /* Reached only with a equal to 0, so its case 0 returns 100. Each inner path returns, and
           none falls through into the outer case 1. */
        switch (b) {
        case 0: return a + 100;
        case 1: sink = 1; return 3;
        case 2: return (int)sink;
        case 3: sink = (u32)b; return 0;
        case 4: return b * b;
        case 5: return -b;
        default: return 1;
        }
    case 1: return b * 2;
    case 2: return b * 3;
    case 3: return b * 4;
    case 4: return b * 5;
    case 5: return b * 6;
    default: return 0;
    }
}

__attribute__((noinline)) int characters(char c) {
    switch (c) {
    case 'a': return 1;
    case 'b': return 2;
    /* Leaves through the shared return 0, as an unmatched character does, but only after its
       store. */
    case 'c': sink = 3; break;
    case 'd': return 4;
    case 'e': return 5;
    case 'f': sink = 6; break;
    case 'g': return 7;
    }
    return 0;
}

__attribute__((noinline)) int small(int x) {
    switch (x) {
    case 1: return 5;
    case 2: return 7;
    default: return 0;
    }
}

static const unsigned char bytes[8] = {3, 1, 4, 1, 5, 9, 2, 6};

int main(void) {
    u32 r = dense(sink, 5) + (u32)holes((int)sink, 3) + in_loop(bytes, 8) + (u32)nested((int)sink, 2) +
            (u32)characters((char)sink) + (u32)small((int)sink);
    return (int)(r & 0x7FFFFFFF);
}
