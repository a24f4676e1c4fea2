/* The host side of a differential program: run it and print its result buffer in hexadecimal. It runs
   in the runtime's floating-point mode, as translated code does (round toward zero, flush-to-zero,
   denormals-are-zero), unless "--nearest" keeps the host's default mode. */
#include "program.h"

#include <stdio.h>
#include <string.h>
#include <xmmintrin.h>

struct ResultBuffer result_buffer;

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "--nearest") != 0)
        _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x8000u | 0x0040u | 0x6000u);
    program_main();
    for (uint32_t i = 0; i < result_buffer.size; ++i)
        printf("%02x", result_buffer.bytes[i]);
    printf("\n");
    return 0;
}
