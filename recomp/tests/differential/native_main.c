/* The host side of a differential program: run it and print its result buffer in hexadecimal. */
#include "program.h"

#include <stdio.h>

struct ResultBuffer result_buffer;

int main(void) {
    program_main();
    for (uint32_t i = 0; i < result_buffer.size; ++i)
        printf("%02x", result_buffer.bytes[i]);
    printf("\n");
    return 0;
}
