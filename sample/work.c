/* The sample's integer work, of every shape the recompiler must handle (a loop, a switch that becomes
   a jump table, a call through a function pointer), and the checksum the program exits with. The
   tests compile this file for the host, which gives the value a run must exit with. */
#include "sample.h"

static u32 table_data[64];

static u32 step_add(u32 x) {
    return x + 0x9E3779B9u;
}
static u32 step_mix(u32 x) {
    return (x ^ (x >> 15)) * 0x2C1B3C6Du;
}
static u32 step_rot(u32 x) {
    return (x << 7) | (x >> 25);
}

static u32 (*const steps[3])(u32) = {step_add, step_mix, step_rot};

__attribute__((noinline)) static u32 classify(u32 v) {
    switch (v & 7) {
    case 0:
        return v + 1;
    case 1:
        return v * 3;
    case 2:
        return v ^ 0x55;
    case 3:
        return v - 7;
    case 4:
        return v << 2;
    case 5:
        return v >> 1;
    case 6:
        return ~v;
    default:
        return v | 0x100;
    }
}

u32 sample_checksum(u32 frames, u32 moved) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < 64; ++i) {
        table_data[i] = classify(i * 2654435761u);
        h = steps[i % 3](h ^ table_data[i]);
    }
    h = (h ^ frames) * 16777619u;
    h = (h ^ moved) * 16777619u;
    return h & 0x7FFFFFFF;
}
