/* Switch statements of the shapes a compiler turns into jump tables: dense and with holes, in a loop,
   nested, on characters, with and without a default, and one too small for a table. */
typedef unsigned int u32;

volatile u32 sink;

__attribute__((noinline)) u32 dense(u32 x) {
    switch (x) {
    case 0: return x + 11;
    case 1: return x * 7;
    case 2: return x ^ 0x5A;
    case 3: return x - 9;
    case 4: return x << 3;
    case 5: return x >> 2;
    case 6: return ~x;
    case 7: return x | 0x100;
    case 8: return x & 0xF0;
    case 9: return x * x;
    default: return 0;
    }
}

__attribute__((noinline)) int holes(int x) {
    switch (x) {
    case 10: return 1;
    case 11: return 4;
    case 13: return 9;
    case 14: return 16;
    case 16: return 25;
    case 17: return 36;
    case 19: return 49;
    case 20: return 64;
    default: return -1;
    }
}

__attribute__((noinline)) u32 in_loop(const unsigned char *p, u32 n) {
    u32 h = 0;
    for (u32 i = 0; i < n; ++i) {
        switch (p[i] & 7) {
        case 0: h += 3; break;
        case 1: h ^= h << 5; break;
        case 2: h -= p[i]; break;
        case 3: h = h * 31 + 1; break;
        case 4: h |= 0x80; break;
        case 5: h >>= 1; break;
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
        switch (b) {
        case 0: return 100;
        case 1: return 101;
        case 2: return 102;
        case 3: return 103;
        case 4: return 104;
        case 5: return 105;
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
    u32 r = dense(sink) + (u32)holes((int)sink) + in_loop(bytes, 8) + (u32)nested((int)sink, 2) +
            (u32)characters((char)sink) + (u32)small((int)sink);
    return (int)(r & 0x7FFFFFFF);
}
