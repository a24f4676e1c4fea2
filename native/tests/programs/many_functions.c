/* Many small functions for the dispatch tests: loops, switches that become jump tables, direct calls and
   calls through a table of function pointers, so that the package holds many starts and re-entry places. */
typedef unsigned int u32;

// The selector takes three bits of s as the rounds before left it, so the path depends on the
// data, while the round count comes from the unchanged x: 1 to 8 rounds for n from 0 to 15. Both i
// and n thus stay below 32, as the 32-bit shifts require. Keeping the steps out of line leaves
// each one a function that can be called. For step_3(4) there are 0 + 3 + 1 = 4 rounds: case 4
// rotates 4 to 128, then case 0 adds 3 three times, which gives 137.
#define STEP(n)                                                                                              \
    __attribute__((noinline)) static u32 step_##n(u32 x) {                                                   \
        u32 s = x;                                                                                           \
        for (u32 i = 0; i < (x & 3) + n % 5 + 1; ++i) {                                                      \
            switch ((s >> i) & 7) {                                                                          \
            case 0:                                                                                          \
                s += n;                                                                                      \
                break;                                                                                       \
            case 1:                                                                                          \
                s ^= s >> 3;                                                                                 \
                break;                                                                                       \
            case 2:                                                                                          \
                s *= 2 * n + 1;                                                                              \
                break;                                                                                       \
            case 3:                                                                                          \
                s -= i;                                                                                      \
                break;                                                                                       \
            case 4:                                                                                          \
                s = (s << 5) | (s >> 27);                                                                    \
                break;                                                                                       \
            case 5:                                                                                          \
                s += 0x9E3779B9u;                                                                            \
                break;                                                                                       \
            case 6:                                                                                          \
                s = ~s;                                                                                      \
                break;                                                                                       \
            default:                                                                                         \
                s |= 1u << n;                                                                                \
                break;                                                                                       \
            }                                                                                                \
        }                                                                                                    \
        return s;                                                                                            \
    }

// clang-format off
STEP(0) STEP(1) STEP(2) STEP(3) STEP(4) STEP(5) STEP(6) STEP(7)
STEP(8) STEP(9) STEP(10) STEP(11) STEP(12) STEP(13) STEP(14) STEP(15)

static u32 (*const steps[16])(u32) = {step_0, step_1, step_2,  step_3,  step_4,  step_5,  step_6,  step_7,
                                      step_8, step_9, step_10, step_11, step_12, step_13, step_14, step_15};
// clang-format on

/* Calls of its own between the steps: each return is a place where the function is entered again. */
__attribute__((noinline)) static u32 chain(u32 x) {
    // Both calls take the same x, so x must survive the first call and the first result the
    // second. C leaves the order of the two open, but a step touches nothing except its argument,
    // so the sum is the same either way.
    x = step_0(x) + step_5(x);
    x = step_10(x) ^ step_15(x);
    // The difference may go below zero; in u32 it wraps modulo 2^32, so it stays defined.
    return step_3(x) - step_12(x);
}

// Feeds one running value through the table and the chain from a fixed seed and takes no input, so
// the exit value is the same on every correct run.
int main(void) {
    u32 h = 2166136261u;
    // 48 rounds go through the 16 table entries three times.
    for (u32 i = 0; i < 48; ++i) {
        // The index changes each round, so the target is looked up at run time; i % 16 keeps it
        // inside the table.
        h = steps[i % 16](h ^ i);
        // True for i = 0, 5, ... 45: ten chains of six direct calls each.
        if (i % 5 == 0)
            h = chain(h);
    }
    // Clearing bit 31 keeps the value in the range of int, so the result is never negative.
    return (int)(h & 0x7FFFFFFF);
}
