/* Installs a system call of its own whose handler loops forever, and calls it. */
#include "kernel_calls.h"

static void spin(void) {
    for (;;)
        __asm__ volatile("");
}

int main(void) {
    SetSyscall(125, spin);
    GameCall();
    return 1;
}
