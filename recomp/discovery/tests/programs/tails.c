/* Tail calls, static helpers and 64-bit arithmetic, built for the 64-bit registers as the game is,
   with a switch among them. Functions are laid out in source order, as the game's compiler did. */
typedef unsigned long long u64;
typedef long long s64;

volatile u64 sink;

__attribute__((noinline)) static u64 mix(u64 x) { return (x ^ (x >> 31)) + (x << 7); }
__attribute__((noinline)) static u64 fold(u64 x) { return (x >> 32) ^ x ^ sink; }
__attribute__((noinline)) u64 combine(u64 a, u64 b) { return mix(a) - fold(b); }

/* Each of these ends in a jump to another function rather than a call and a return. */
__attribute__((noinline)) u64 tail_one(u64 x) { return mix(x + 3); }
__attribute__((noinline)) u64 tail_two(u64 x) {
    if ((s64)x < 0)
        return fold(x);
    return tail_one(x << 1);
}
__attribute__((noinline)) u64 tail_choice(u64 x, int k) {
    switch (k) {
    case 0: return tail_one(x);
    case 1: return tail_two(x);
    case 2: return combine(x, x >> 3);
    case 3: return mix(x ^ 0x1234);
    case 4: return fold(x + k);
    case 5: return x * 3;
    case 6: return x >> 9;
    default: return 0;
    }
}

/* Reached only by the tail jump at the end of the function right before it. */
__attribute__((noinline)) static u64 only_tail(u64 x);
__attribute__((noinline)) u64 before_only_tail(u64 x) { return only_tail(x ^ 7); }
__attribute__((noinline)) static u64 only_tail(u64 x) { return (x << 5) + sink; }

__attribute__((noinline)) s64 wide(s64 a, s64 b) {
    s64 r = 0;
    for (int i = 0; i < 8; ++i) {
        r += (a >> i) ^ (b << (i * 3));
        a = a + b;
        b = (b >> 1) | (s64)((u64)a << 40);
    }
    return r;
}

int main(void) {
    u64 r = tail_choice(sink, (int)(sink & 7)) + (u64)wide((s64)sink, 77) + before_only_tail(sink);
    return (int)(r & 0x7FFFFFFF);
}
