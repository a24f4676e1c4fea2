/* Divisions as GCC builds them by default, each checked by a trap word that fires on a zero divisor.
   main hands a digest of the quotients and remainders to Exit; built with DIVIDE_BY_ZERO, its last
   divisor is 0 and the check traps. */
#include "kernel_calls.h"

__attribute__((noinline)) static u32 divide(u32 a, u32 b) {
    return a / b + a % b;
}

/* Read at run time, so that GCC cannot see the zero divisor coming. */
volatile u32 zero_divisor = 0;

int main(void) {
    u32 digest = 0;
    for (u32 i = 1; i <= 50; ++i)
        digest = digest * 31 + divide(1000003u * i, i + 6);
#ifdef DIVIDE_BY_ZERO
    digest += divide(digest, zero_divisor);
#endif
    return (int)(digest & 0x7F);
}
