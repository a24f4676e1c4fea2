/* Recursion: plain, doubly recursive, mutual, and a recursive-descent parser. */
#include "program.h"

/* Exercises the call stack with several shapes of recursion and reports counts, hashes and values
   from each. The move and permutation routines gather their results in static counters and hashes,
   which are reported after the recursion ends. The parser functions share one static cursor, which
   must point at a string before expression is called and which each of them leaves on the first
   character it did not use. */
static uint32_t fib(uint32_t n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    /* Either m falls, or m stays and n falls, so the recursion ends: ackermann(1, 2) is 4. */
    return ackermann(m - 1, ackermann(m, n - 1));
}

static uint32_t hanoi_hash;
static uint32_t hanoi_moves;

static void hanoi(uint32_t n, uint32_t from, uint32_t to, uint32_t via) {
    if (n == 0)
        return;
    hanoi(n - 1, from, via, to);
    /* The hash depends on the order of the moves, so this has to stay between the two calls. 14
       discs take 16383 moves. */
    hanoi_hash = hanoi_hash * 31u + from * 3u + to;
    ++hanoi_moves;
    hanoi(n - 1, via, to, from);
}

static uint8_t perm[8];
static uint32_t perm_hash, perm_count;

static void permute(uint32_t k, uint32_t n) {
    if (k == n) {
        for (uint32_t i = 0; i < n; ++i)
            perm_hash = perm_hash * 16777619u ^ perm[i];
        ++perm_count;
        return;
    }
    for (uint32_t i = k; i < n; ++i) {
        uint8_t t = perm[k];
        perm[k] = perm[i];
        perm[i] = t;
        permute(k + 1, n);
        /* Undoes the swap, so every pass of the loop starts from the same order. */
        perm[i] = perm[k];
        perm[k] = t;
    }
}

/* Mutual recursion that is not in tail position. */
__attribute__((noinline)) static uint32_t down_b(uint32_t n);
__attribute__((noinline)) static uint32_t down_a(uint32_t n) {
    return n == 0 ? 1 : 3 * down_b(n - 1) + 1;
}
__attribute__((noinline)) static uint32_t down_b(uint32_t n) {
    /* The XOR waits for the inner call, so each level keeps its frame. down_b(1) is 1 ^ 8 = 9, and
       down_a(2) is 28. */
    return n == 0 ? 2 : down_a(n - 1) ^ (n << 3);
}

/* expression := term (('+' | '-') term)*; term := factor (('*' | '/' | '%') factor)*;
   factor := number | '(' expression ')' | '-' factor */
static const char* cursor;

static int32_t expression(void);

static int32_t factor(void) {
    if (*cursor == '(') {
        ++cursor;
        int32_t v = expression();
        ++cursor; /* ')' */
        return v;
    }
    if (*cursor == '-') {
        ++cursor;
        /* The minus covers a single factor, so "-(7-10)*(4+4)/3" is 3 * 8 / 3 = 8. */
        return -factor();
    }
    int32_t v = 0;
    while (*cursor >= '0' && *cursor <= '9')
        v = v * 10 + (*cursor++ - '0');
    return v;
}

static int32_t term(void) {
    int32_t v = factor();
    /* Looping instead of recursing on the right makes operators of equal rank group from the left. */
    for (;;) {
        char op = *cursor;
        if (op != '*' && op != '/' && op != '%')
            return v;
        ++cursor;
        int32_t w = factor();
        if (op == '*')
            v *= w;
        else if (op == '/')
            v /= w;
        else
            v %= w;
    }
}

static int32_t expression(void) {
    int32_t v = term();
    for (;;) {
        char op = *cursor;
        if (op != '+' && op != '-')
            return v;
        ++cursor;
        int32_t w = term();
        v = op == '+' ? v + w : v - w;
    }
}

static const char* const expressions[] = {
    "1+2*3",
    "(1+2)*3",
    "-(7-10)*(4+4)/3",
    "((((((((((5))))))))))*-2",
    "100%7+100/7-(-3)*-3",
    "((12*(3+4))-(((2+3)*(5-1))/2))%17+(-(8*(2-9)))",
    "2*(3+(4*(5+(6*(7+(8*(9+1)))))))",
};

void program_main(void) {
    for (uint32_t n = 0; n <= 24; n += 3)
        put_u32(fib(n));
    for (uint32_t m = 0; m <= 3; ++m)
        for (uint32_t n = 0; n <= 5; ++n)
            put_u32(ackermann(m, n));
    hanoi(14, 0, 2, 1);
    put_u32(hanoi_moves);
    put_u32(hanoi_hash);
    for (uint32_t i = 0; i < 8; ++i)
        perm[i] = (uint8_t)(i * 37 + 11);
    /* Permutes the first 7 of the 8 values, giving 5040 orders. */
    permute(0, 7);
    put_u32(perm_count);
    put_u32(perm_hash);
    for (uint32_t n = 0; n < 2000; n += 333)
        put_u32(down_a(n));
    for (uint32_t i = 0; i < sizeof expressions / sizeof expressions[0]; ++i) {
        cursor = expressions[i];
        put_u32((uint32_t)expression());
    }
}
