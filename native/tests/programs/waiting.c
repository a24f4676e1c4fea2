/* Sleeps for ever while its vertical-blank handler notes the EE's cycle count at every refresh (or,
   built with HANDLER_NEVER_RETURNS, never returns from the first one). */
#include "kernel_calls.h"

#define TIMES 4096

struct Refreshes {
    u32 count;
    u32 cycles[TIMES];
};

struct Refreshes refreshes __attribute__((section(".results")));

static u32 cycle_count(void) {
    u32 c;
    __asm__ volatile("mfc0 %0, $9" : "=r"(c));
    return c;
}

static int vertical_blank(int cause, void* argument) {
    (void)cause;
    (void)argument;
#ifdef HANDLER_NEVER_RETURNS
    for (;;)
        __asm__ volatile("");
#endif
    refreshes.cycles[refreshes.count % TIMES] = cycle_count();
    ++refreshes.count;
    return 0;
}

int main(void) {
    AddIntcHandler(2, vertical_blank, 0, 0);
    EnableIntc(2);
    for (;;)
        SleepThread();
}
