/* Installs interrupt and DMA-completion handlers that note what they see, fills the top of its heap
   with a pattern, lets the test raise events (a DMA completion and the GS interrupt) and sleeps until
   the GS handler wakes it; then checks that its heap kept the pattern. */
#include "kernel_calls.h"

#define CALLS 16
#define HEAP_WORDS 1024 /* the top 4 KiB of the heap */

struct Call {
    u32 cause;
    u32 argument;
    u32 sp;
    u32 gp;
};

struct Log {
    u32 count;
    u32 main_gp;
    u32 heap_end;
    u32 heap_intact;
    struct Call calls[CALLS];
};

struct Log handler_log __attribute__((section(".results")));

/* A hooked address: the test's runner of hooked functions raises the events there. */
void TestEvents(void);

static int main_thread;

static u32 stack_pointer(void) {
    u32 sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    return sp;
}

static u32 global_pointer(void) {
    u32 gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    return gp;
}

static int note(int cause, void* argument) {
    if (handler_log.count < CALLS) {
        struct Call* c = &handler_log.calls[handler_log.count];
        c->cause = (u32)cause;
        c->argument = (u32)argument;
        c->sp = stack_pointer();
        c->gp = global_pointer();
    }
    ++handler_log.count;
    return 0;
}

static int gs_event(int cause, void* argument) {
    note(cause, argument);
    iWakeupThread(main_thread);
    return 0;
}

int main(void) {
    volatile u32* top = (volatile u32*)EndOfHeap() - HEAP_WORDS;
    for (u32 i = 0; i < HEAP_WORDS; ++i)
        top[i] = 0x5EED0000u + i;
    main_thread = GetThreadId();
    handler_log.main_gp = global_pointer();
    handler_log.heap_end = (u32)EndOfHeap();

    AddDmacHandler(2, note, 0, (void*)0xD2);
    AddIntcHandler(2, note, 0, (void*)0x21);
    AddIntcHandler(3, note, 0, (void*)0x30);
    AddIntcHandler(0, gs_event, 0, (void*)0x60);
    EnableDmac(2);
    EnableIntc(2);
    EnableIntc(3);
    EnableIntc(0);
    TestEvents();
    SleepThread();

    u32 intact = 1;
    for (u32 i = 0; i < HEAP_WORDS; ++i)
        if (top[i] != 0x5EED0000u + i)
            intact = 0;
    handler_log.heap_intact = intact;
    return 0;
}
