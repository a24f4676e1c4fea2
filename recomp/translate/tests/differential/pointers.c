/* Calls through function pointers (tables of operations, a small object model with operation
   records, callbacks), and tail calls: between two functions that hand over to each other a million
   times, and through a pointer. */
#include "program.h"

typedef uint32_t (*Operation)(uint32_t, uint32_t);

static uint32_t op_add(uint32_t a, uint32_t b) {
    return a + b;
}
static uint32_t op_sub(uint32_t a, uint32_t b) {
    return a - b;
}
static uint32_t op_xor(uint32_t a, uint32_t b) {
    return a ^ b;
}
static uint32_t op_mul(uint32_t a, uint32_t b) {
    return a * b + 1;
}
static uint32_t op_rot(uint32_t a, uint32_t b) {
    return a << (b & 31) | a >> ((32 - (b & 31)) & 31);
}

static Operation const operations[] = {op_add, op_sub, op_xor, op_mul, op_rot};

/* A shape record with its operations, as an object model would keep them. */
struct Shape;
struct ShapeOps {
    uint32_t (*area)(const struct Shape*);
    uint32_t (*perimeter)(const struct Shape*);
};
struct Shape {
    const struct ShapeOps* ops;
    uint32_t a, b;
};

static uint32_t rectangle_area(const struct Shape* s) {
    return s->a * s->b;
}
static uint32_t rectangle_perimeter(const struct Shape* s) {
    return 2 * (s->a + s->b);
}
static uint32_t square_area(const struct Shape* s) {
    return s->a * s->a;
}
static uint32_t square_perimeter(const struct Shape* s) {
    return 4 * s->a;
}
static uint32_t triangle_area(const struct Shape* s) {
    return s->a * s->b / 2;
}
static uint32_t triangle_perimeter(const struct Shape* s) {
    return s->a + s->b + (s->a > s->b ? s->a : s->b);
}

static const struct ShapeOps rectangle = {rectangle_area, rectangle_perimeter};
static const struct ShapeOps square = {square_area, square_perimeter};
static const struct ShapeOps triangle = {triangle_area, triangle_perimeter};

__attribute__((noinline)) static uint32_t fold(const uint32_t* v, uint32_t n, Operation f, uint32_t start) {
    for (uint32_t i = 0; i < n; ++i)
        start = f(start, v[i]);
    return start;
}

/* Two functions that end in a call of each other: tail jumps, a million deep. */
__attribute__((noinline)) static uint32_t ping(uint32_t n, uint32_t acc);
__attribute__((noinline)) static uint32_t pong(uint32_t n, uint32_t acc) {
    if (n == 0)
        return acc;
    return ping(n - 1, acc * 5 + 3);
}
__attribute__((noinline)) static uint32_t ping(uint32_t n, uint32_t acc) {
    if (n == 0)
        return acc ^ 0x5A5A5A5Au;
    return pong(n - 1, acc ^ (acc >> 3) ^ n);
}

/* A tail call through a pointer. */
__attribute__((noinline)) static uint32_t apply(uint32_t which, uint32_t a, uint32_t b) {
    return operations[which % 5](a, b);
}

void program_main(void) {
    uint32_t values[64], state = 31337;
    for (uint32_t i = 0; i < 64; ++i)
        values[i] = xorshift32(&state);
    for (uint32_t k = 0; k < 5; ++k)
        put_u32(fold(values, 64, operations[k], k));

    struct Shape shapes[30];
    for (uint32_t i = 0; i < 30; ++i) {
        static const struct ShapeOps* const kinds[] = {&rectangle, &square, &triangle};
        shapes[i].ops = kinds[i % 3];
        shapes[i].a = 3 + i;
        shapes[i].b = 7 + 2 * i;
    }
    uint32_t areas = 0, perimeters = 0;
    for (uint32_t i = 0; i < 30; ++i) {
        areas += shapes[i].ops->area(&shapes[i]);
        perimeters = perimeters * 3 + shapes[i].ops->perimeter(&shapes[i]);
    }
    put_u32(areas);
    put_u32(perimeters);

    put_u32(ping(1000000, 1));
    put_u32(ping(999999, 7));

    uint32_t acc = 0;
    for (uint32_t i = 0; i < 1000; ++i)
        acc = apply(i, acc, values[i & 63]);
    put_u32(acc);
}
