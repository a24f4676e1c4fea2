/* Leaves results in memory, one thread waiting on a semaphore and one asleep, and returns 7 for Exit. */
#include "kernel_calls.h"

u32 results[4] __attribute__((section(".results")));

static int sema;
static unsigned char stacks[2][4096] __attribute__((aligned(16)));

static void waiter(void* argument) {
    (void)argument;
    WaitSema(sema);
    results[3] = 1; /* never: nobody signals */
}

static void sleeper(void* argument) {
    (void)argument;
    SleepThread();
    results[3] = 2; /* never: nobody wakes it */
}

/* Priority 0 runs before the main thread's 1, as soon as the main thread gives way. */
static int start(void (*entry)(void*), int i) {
    struct ThreadParam p = {0, entry, stacks[i], sizeof stacks[i], _gp, 0};
    int id = CreateThread(&p);
    StartThread(id, 0);
    return id;
}

int main(void) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < 100; ++i)
        h = (h ^ i) * 16777619u;
    results[0] = h;
    results[1] = 0xC0FFEE01u;
    struct SemaParam s = {0, 1, 0};
    sema = CreateSema(&s);
    int first = start(waiter, 0);
    int second = start(sleeper, 1);
    results[2] = (u32)(first << 8 | second);
    RotateThreadReadyQueue(1);
    return 7;
}
