/* Float kernels with finite values in range on purpose: no division by zero, no conversion beyond
 * the 32-bit range, no infinities or NaNs (there the console and the host differ by design). Every
 * literal is exact in single precision: the R5900 compiler converts decimal literals toward zero, as
 * the console would, and the host compiler to nearest. */
#include "float_program.h"

typedef union {
    float f;
    unsigned u;
} Bits;

static unsigned bits_of(float f) {
    Bits b;
    b.f = f;
    return b.u;
}

/* A value in [-1, 1) from an integer generator: exercises the int-to-float conversion. */
static float next_float(unsigned* state) {
    *state = *state * 1103515245u + 12345u;
    return (float)(int)((*state >> 8) & 0xFFFF) * (1.0f / 32768.0f) - 1.0f;
}

/* Escape counts of a small Mandelbrot grid: multiplies, adds and compares in a loop. */
static unsigned mandelbrot(unsigned* out, unsigned n) {
    for (int row = 0; row < 12; ++row) {
        float ci = -1.25f + (float)row * 0.1875f;
        unsigned count = 0;
        float sum = 0.0f;
        for (int col = 0; col < 24; ++col) {
            float cr = -2.0f + (float)col * 0.109375f;
            float zr = 0.0f, zi = 0.0f;
            int i = 0;
            while (i < 48 && zr * zr + zi * zi <= 4.0f) {
                float t = zr * zr - zi * zi + cr;
                zi = 2.0f * zr * zi + ci;
                zr = t;
                ++i;
            }
            count += (unsigned)i;
            sum += zr - zi;
        }
        out[n++] = count;
        out[n++] = bits_of(sum);
    }
    return n;
}

/* A 4x4 transform applied again and again; rows sum to less than 1 in magnitude, so values stay
 * bounded, and a small offset keeps them from decaying to zero. */
static unsigned transform(unsigned* out, unsigned n, unsigned* state) {
    float m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = next_float(state) * 0.234375f;
    float v[4] = {1.0f, -0.5f, 0.25f, 0.75f};
    for (int step = 0; step < 40; ++step) {
        float w[4];
        for (int r = 0; r < 4; ++r)
            w[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2] + m[r][3] * v[3] + 0.0078125f * (float)r;
        for (int r = 0; r < 4; ++r)
            v[r] = w[r] - 0.3125f * v[r];
    }
    for (int r = 0; r < 4; ++r)
        out[n++] = bits_of(v[r]);
    return n;
}

/* A sine polynomial by Horner's rule, over [-2.8125, 2.8125]; the coefficients are divided at run
 * time. */
static unsigned polynomial(unsigned* out, unsigned n) {
    float total = 0.0f;
    for (int k = -30; k <= 30; ++k) {
        float x = (float)k * 0.09375f;
        float x2 = x * x;
        float s = x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f))));
        total += s;
        if (k % 10 == 0)
            out[n++] = bits_of(s);
    }
    out[n++] = bits_of(total);
    return n;
}

/* Reciprocals by Newton's iteration, against a division. */
static unsigned reciprocals(unsigned* out, unsigned n, unsigned* state) {
    for (int k = 0; k < 8; ++k) {
        float a = 1.5f + 40.0f * (next_float(state) + 1.0f);
        float x = 0.0078125f;
        for (int i = 0; i < 10; ++i)
            x = x * (2.0f - a * x);
        float q = 3.0f / a;
        out[n++] = bits_of(x);
        out[n++] = bits_of(q - 3.0f * x);
    }
    return n;
}

/* A low-pass filter over generated samples, converted back to integers: the truncating conversion
 * with negative fractions, and compares that steer branches. */
static unsigned filter(unsigned* out, unsigned n, unsigned* state) {
    float y = 0.0f, peak = -1.0f, low = 1.0f;
    int below = 0;
    int checksum = 0;
    for (int i = 0; i < 64; ++i) {
        float x = next_float(state);
        y = 0.875f * y + 0.125f * x;
        if (y > peak)
            peak = y;
        if (y < low)
            low = y;
        if (!(y >= 0.0f))
            ++below;
        checksum = checksum * 3 + (int)(y * 1000.0f);
    }
    out[n++] = bits_of(y);
    out[n++] = bits_of(peak);
    out[n++] = bits_of(low);
    out[n++] = (unsigned)below;
    out[n++] = (unsigned)checksum;
    out[n++] = (unsigned)(int)(-2.75f * peak);
    out[n++] = (unsigned)(int)(low * 100.0f);
    return n;
}

unsigned float_program(unsigned* out, int rounds) {
    unsigned n = 0;
    unsigned state = 20240611u;
    do {
        n = mandelbrot(out, 0);
        n = transform(out, n, &state);
        n = polynomial(out, n);
        n = reciprocals(out, n, &state);
        n = filter(out, n, &state);
    } while (--rounds > 0);
    return n;
}
