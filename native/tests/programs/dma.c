/* Starts a normal-mode GIF transfer as a game does, by storing MADR, QWC and CHCR, with a handler for
   the channel's completion; reads D_STAT and a timer twice, waits for the handler, starts the transfer
   once more and exits with a bit for each thing it saw as the console shows it. */
#include "kernel_calls.h"

#define REG(address) (*(volatile u32*)(address))
#define GIF_CHCR 0x1000A000
#define GIF_MADR 0x1000A010
#define GIF_QWC 0x1000A020
#define D_STAT 0x1000E010
#define T0_COUNT 0x10000000
#define STR 0x100
#define TO_DEVICE 1

static u32 packet[8] __attribute__((aligned(16))) = {1, 0, 0, 0, 2, 0, 0, 0};
static volatile u32 completions;
static int main_thread;

static int transfer_done(int channel, void* argument) {
    (void)argument;
    if (channel == 2)
        ++completions;
    iWakeupThread(main_thread);
    return 0;
}

int main(void) {
    main_thread = GetThreadId();
    AddDmacHandler(2, transfer_done, 0, 0);
    EnableDmac(2);

    REG(GIF_MADR) = (u32)packet;
    REG(GIF_QWC) = 2;
    REG(GIF_CHCR) = STR | TO_DEVICE;
    u32 stat = REG(D_STAT);
    u32 chcr = REG(GIF_CHCR);
    u32 first = REG(T0_COUNT);
    u32 second;
    do
        second = REG(T0_COUNT);
    while (second == first);
    SleepThread();
    REG(GIF_CHCR) = STR | TO_DEVICE;
    SleepThread();

    int seen = 0;
    if (stat & (1 << 2))
        seen |= 1; /* the channel's status bit */
    if (stat & (1 << 18))
        seen |= 2; /* its mask bit, from EnableDmac */
    if (chcr == TO_DEVICE)
        seen |= 4; /* the channel reads as idle */
    if (first % 16 == 0 && second % 16 == 0 && second < 0x10000)
        seen |= 8; /* the count moves in steps of 16 */
    if (completions == 2)
        seen |= 16;
    if (REG(GIF_MADR) == (u32)packet)
        seen |= 32;
    return seen;
}
