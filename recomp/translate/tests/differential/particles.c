/* Float code built as n32, as the game's code is: particles in a box under gravity and a softened
   pairwise pull, bouncing off the walls, hashed into grid cells by their truncated positions, and 3x3
   systems solved by Cramer's rule. Values stay finite and in range on purpose, and every literal is
   exact in single precision (see floats.c). */
#include "program.h"

#define PARTICLES 48

typedef struct {
    float x, y, vx, vy, mass;
} Particle;

static Particle particles[PARTICLES];

static uint32_t bits_of(float f) {
    union {
        float f;
        uint32_t u;
    } b;
    b.f = f;
    return b.u;
}

static float next_unit(uint32_t* state) {
    return (float)(int32_t)(xorshift32(state) & 0x3FFF) * (1.0f / 16384.0f);
}

/* Positions stay inside [0, 64]; a wall turns the velocity and takes some of it. */
static void bounce(float* position, float* velocity) {
    if (*position < 0.0f)
        *position = -*position;
    else if (*position > 64.0f)
        *position = 128.0f - *position;
    else
        return;
    *velocity = -0.75f * *velocity;
}

static void simulate(uint32_t* state) {
    for (int i = 0; i < PARTICLES; ++i) {
        particles[i].x = 64.0f * next_unit(state);
        particles[i].y = 64.0f * next_unit(state);
        particles[i].vx = next_unit(state) - 0.5f;
        particles[i].vy = next_unit(state) - 0.5f;
        particles[i].mass = 0.5f + next_unit(state);
    }
    const float dt = 0.0625f;
    for (int step = 0; step < 60; ++step) {
        for (int i = 0; i < PARTICLES; ++i) {
            float fx = 0.0f, fy = -0.25f * particles[i].mass;
            for (int j = 0; j < PARTICLES; ++j) {
                if (j == i)
                    continue;
                float dx = particles[j].x - particles[i].x;
                float dy = particles[j].y - particles[i].y;
                float pull = particles[j].mass / (dx * dx + dy * dy + 4.0f);
                fx += pull * dx;
                fy += pull * dy;
            }
            particles[i].vx = 0.96875f * particles[i].vx + dt * fx / particles[i].mass;
            particles[i].vy = 0.96875f * particles[i].vy + dt * fy / particles[i].mass;
        }
        for (int i = 0; i < PARTICLES; ++i) {
            Particle* p = &particles[i];
            p->x += dt * p->vx;
            p->y += dt * p->vy;
            bounce(&p->x, &p->vx);
            bounce(&p->y, &p->vy);
        }
    }
    uint32_t cells = 2166136261u;
    float energy = 0.0f;
    for (int i = 0; i < PARTICLES; ++i) {
        const Particle* p = &particles[i];
        int32_t cx = (int32_t)(p->x * 0.25f), cy = (int32_t)(p->y * 0.25f);
        cells = fnv1a32_u32(cells, (uint32_t)(cy * 17 + cx));
        energy += 0.5f * p->mass * (p->vx * p->vx + p->vy * p->vy);
        put_u32(bits_of(p->x));
        put_u32(bits_of(p->vy));
    }
    put_u32(cells);
    put_u32(bits_of(energy));
}

static float determinant(const float m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

/* Diagonally dominant systems, so the determinant is never near zero. */
static void solve(uint32_t* state) {
    for (int k = 0; k < 24; ++k) {
        float m[3][3], b[3];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] = next_unit(state) - 0.5f;
            m[r][r] += 2.0f;
            b[r] = 8.0f * next_unit(state) - 4.0f;
        }
        float d = determinant(m);
        for (int c = 0; c < 3; ++c) {
            float mc[3][3];
            for (int r = 0; r < 3; ++r)
                for (int j = 0; j < 3; ++j)
                    mc[r][j] = j == c ? b[r] : m[r][j];
            put_u32(bits_of(determinant(mc) / d));
        }
        put_u32((uint32_t)(int32_t)(d * 1000.0f));
    }
}

void program_main(void) {
    uint32_t state = 77;
    simulate(&state);
    solve(&state);
}
