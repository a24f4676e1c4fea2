/* Compute-heavy: crunch, placed at 0x00100000, takes nearly all the time, round after round, forever. */
#include "kernel_calls.h"

volatile u32 results[4] __attribute__((section(".results")));

__attribute__((noinline, section(".text.hot"))) u32 crunch(u32 seed) {
    u32 h = seed;
    for (u32 i = 0; i < 200000; ++i)
        h = (h ^ (h >> 13)) * 0x5BD1E995u + i;
    return h;
}

int main(void) {
    u32 h = 1;
    for (;;) {
        h = crunch(h);
        results[0] = h;
        results[1] += 1;
    }
}
