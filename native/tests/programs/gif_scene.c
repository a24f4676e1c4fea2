/* Sends a reference scene's GIF packets (written by the build into gif_scene.s) to the GS by a
   normal-mode DMA transfer, shows the scene's frame through circuit 1 and exits after 30 refreshes. Built
   with EVERY_REFRESH it sends the scene again after each refresh, REFRESHES times, as a game draws each
   frame. */
#include "kernel_calls.h"

#define REG(address) (*(volatile u32*)(address))
#define GIF_CHCR 0x1000A000
#define GIF_MADR 0x1000A010
#define GIF_QWC 0x1000A020
#define PMODE 0x12000000
#define DISPFB1 0x12000070
#define DISPLAY1 0x12000080
#define STR 0x100
#define TO_DEVICE 1

extern u32 scene_packets[];
extern u32 scene_quadwords, scene_dispfb, scene_display;

#ifndef REFRESHES
#define REFRESHES 30
#endif

static volatile u32 refreshes;
static int main_thread;

static int vertical_blank(int cause, void* argument) {
    (void)cause;
    (void)argument;
    ++refreshes;
#ifdef EVERY_REFRESH
    iWakeupThread(main_thread);
#else
    if (refreshes == REFRESHES)
        iWakeupThread(main_thread);
#endif
    return 0;
}

static void send_scene(void) {
    while (REG(GIF_CHCR) & STR) {
    }
    REG(GIF_MADR) = (u32)scene_packets;
    REG(GIF_QWC) = scene_quadwords;
    REG(GIF_CHCR) = STR | TO_DEVICE;
}

int main(void) {
    main_thread = GetThreadId();
    send_scene();
    REG(PMODE) = 1;
    REG(PMODE + 4) = 0;
    REG(DISPFB1) = scene_dispfb;
    REG(DISPFB1 + 4) = 0;
    REG(DISPLAY1) = 0;
    REG(DISPLAY1 + 4) = scene_display;
    AddIntcHandler(2, vertical_blank, 0, 0);
    EnableIntc(2);
#ifdef EVERY_REFRESH
    while (refreshes < REFRESHES) {
        SleepThread();
        send_scene();
    }
#else
    SleepThread();
#endif
    return 0;
}
