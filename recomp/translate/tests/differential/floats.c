/* Float kernels: a Mandelbrot grid, a repeated 4x4 transform, a polynomial by Horner's rule, Newton
   reciprocals against divisions and a low-pass filter with conversions back to integers. Values stay
   finite and in range on purpose: no division by zero, no conversion beyond the 32-bit range, no
   infinities or NaNs (there the console and the host differ by design). Every literal is exact in
   single precision: the R5900 compiler converts decimal literals toward zero, as the console would,
   and the host compiler to nearest. */
#include "program.h"

typedef union {
    float f;
    uint32_t u;
} Bits;

static uint32_t bits_of(float f) {
    Bits b;
    b.f = f;
    return b.u;
}

/* A value in [-1, 1) from the integer generator: the int-to-float conversion. */
static float next_float(uint32_t* state) {
    return (float)(int32_t)(xorshift32(state) & 0xFFFF) * (1.0f / 32768.0f) - 1.0f;
}

/* Escape counts over a grid: multiplies, adds and compares in a loop. */
static void mandelbrot(int rows, int cols) {
    for (int row = 0; row < rows; ++row) {
        float ci = -1.25f + (float)row * (2.5f / (float)rows);
        uint32_t count = 0;
        float sum = 0.0f;
        for (int col = 0; col < cols; ++col) {
            float cr = -2.0f + (float)col * (2.5f / (float)cols);
            float zr = 0.0f, zi = 0.0f;
            int i = 0;
            while (i < 64 && zr * zr + zi * zi <= 4.0f) {
                float t = zr * zr - zi * zi + cr;
                zi = 2.0f * zr * zi + ci;
                zr = t;
                ++i;
            }
            count += (uint32_t)i;
            sum += zr - zi;
        }
        put_u32(count);
        put_u32(bits_of(sum));
    }
}

/* A 4x4 transform applied again and again; every row sums to less than 1 in magnitude, so values stay
   bounded, and a small offset keeps them from decaying to zero. */
static void transform(uint32_t* state) {
    float m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = next_float(state) * 0.234375f;
    float v[4] = {1.0f, -0.5f, 0.25f, 0.75f};
    for (int step = 0; step < 400; ++step) {
        float w[4];
        for (int r = 0; r < 4; ++r)
            w[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2] + m[r][3] * v[3] + 0.0078125f * (float)r;
        for (int r = 0; r < 4; ++r)
            v[r] = w[r] - 0.3125f * v[r];
    }
    for (int r = 0; r < 4; ++r)
        put_u32(bits_of(v[r]));
}

/* A sine polynomial over [-2.8125, 2.8125]; the coefficients are divided at run time. */
static void polynomial(void) {
    float total = 0.0f;
    for (int k = -30; k <= 30; ++k) {
        float x = (float)k * 0.09375f;
        float x2 = x * x;
        float s = x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f))));
        total += s;
        if (k % 10 == 0)
            put_u32(bits_of(s));
    }
    put_u32(bits_of(total));
}

/* Reciprocals by Newton's iteration, against a division. */
static void reciprocals(uint32_t* state) {
    for (int k = 0; k < 8; ++k) {
        float a = 1.5f + 40.0f * (next_float(state) + 1.0f);
        float x = 0.0078125f;
        for (int i = 0; i < 10; ++i)
            x = x * (2.0f - a * x);
        float q = 3.0f / a;
        put_u32(bits_of(x));
        put_u32(bits_of(q - 3.0f * x));
    }
}

/* A low-pass filter over generated samples, converted back to integers: the truncating conversion
   with negative fractions, and compares that steer branches. */
static void filter(uint32_t* state) {
    float y = 0.0f, peak = -1.0f, low = 1.0f;
    int32_t below = 0;
    uint32_t checksum = 0; /* wraps */
    for (int i = 0; i < 256; ++i) {
        float x = next_float(state);
        y = 0.875f * y + 0.125f * x;
        if (y > peak)
            peak = y;
        if (y < low)
            low = y;
        if (!(y >= 0.0f))
            ++below;
        checksum = checksum * 3 + (uint32_t)(int32_t)(y * 1000.0f);
    }
    put_u32(bits_of(y));
    put_u32(bits_of(peak));
    put_u32(bits_of(low));
    put_u32((uint32_t)below);
    put_u32(checksum);
    put_u32((uint32_t)(int32_t)(-2.75f * peak));
    put_u32((uint32_t)(int32_t)(low * 100.0f));
}

void program_main(void) {
    uint32_t state = 20240611u;
    mandelbrot(96, 128);
    for (int round = 0; round < 8; ++round) {
        transform(&state);
        polynomial();
        reciprocals(&state);
        filter(&state);
    }
}
