/* The sample program: a small scene drawn the way the game draws, through every path of the console.

   At start it sets up the display and the GS through the kernel's GS calls and the privileged registers,
   installs a vertical-blank handler that signals a semaphore, makes two textures (a 32-bit one and an
   8-bit one with its CLUT) and uploads them through GIF path 3, and uploads the VU1 microprogram of
   .vutext with MPG over DMA channel 1. Each frame it waits for the vertical blank, shows the frame drawn
   last, reads the controller through the pad server, and draws the next one: a clear through path 3,
   then a rotating textured and fogged cube and four alpha-blended sprites, each a batch that VIF1
   unpacks into VU1 data memory (double-buffered) for the microprogram to transform and kick to the GS
   through path 1. At start it also plays a short chime from the disc through the streaming module. After
   a fixed number of frames, or when Start is pressed, it exits with a checksum of its own state, so a run
   ends by itself.

   Its checksum comes from work.c, which the tests also compile for the host. */
#include "sample.h"

typedef int s32;
typedef unsigned long long u64;
typedef unsigned char u8;

/* ---- the kernel calls (kernel.s) and the game's SIF RPC functions at their hooked addresses ---- */

struct SemaParam {
    u32 count;
    u32 max;
    u32 initial;
};
void SetGsCrt(s32 interlaced, s32 mode, s32 field);
u64 GsPutIMR(u64 imr);
s32 AddIntcHandler(s32 cause, s32 (*handler)(s32), s32 next);
s32 EnableIntc(s32 cause);
s32 CreateSema(struct SemaParam* param);
s32 iSignalSema(s32 sema);
s32 WaitSema(s32 sema);
void FlushCache(s32 mode);
void SifBindRpc(u32* client, u32 server, s32 mode);
void SifCallRpc(u32* client, u32 function, s32 mode, void* send, u32 send_size, void* receive,
                u32 receive_size, void (*end)(void*), void* argument);

/* ---- registers ---- */

#define REG32(a) (*(volatile u32*)(a))
#define REG64(a) (*(volatile u64*)(a))
#define GS_PMODE 0x12000000
#define GS_DISPFB1 0x12000070
#define GS_DISPLAY1 0x12000080
#define GS_BGCOLOR 0x120000E0
#define D1_CHCR 0x10009000
#define D1_MADR 0x10009010
#define D1_QWC 0x10009020
#define D2_CHCR 0x1000A000
#define D2_MADR 0x1000A010
#define D2_QWC 0x1000A020
#define DMA_NORMAL_START 0x101 /* STR, normal mode, from memory */
#define INTC_VBLANK_START 2

/* GS registers written through A+D. */
enum {
    PRIM = 0x00,
    TEX0_1 = 0x06,
    CLAMP_1 = 0x08,
    TEX1_1 = 0x14,
    XYOFFSET_1 = 0x18,
    PRMODECONT = 0x1A,
    TEXA = 0x3B,
    FOGCOL = 0x3D,
    TEXFLUSH = 0x3F,
    SCISSOR_1 = 0x40,
    ALPHA_1 = 0x42,
    DTHE = 0x45,
    COLCLAMP = 0x46,
    TEST_1 = 0x47,
    FRAME_1 = 0x4C,
    ZBUF_1 = 0x4E,
    BITBLTBUF = 0x50,
    TRXPOS = 0x51,
    TRXREG = 0x52,
    TRXDIR = 0x53,
    RGBAQ = 0x01,
    XYZ2 = 0x05,
};

/* The picture: 640 x 448, two 32-bit frame buffers, a 24-bit Z buffer, then the textures. Frame pages
   are 2048 words, texture blocks 64 words. */
#define WIDTH 640
#define HEIGHT 448
#define FRAME_PAGES 140
#define ZBUF_PAGE (2 * FRAME_PAGES)
#define TEX32_BLOCK (3 * FRAME_PAGES * 32)
#define TEX8_BLOCK (TEX32_BLOCK + 64)
#define CLUT_BLOCK (TEX8_BLOCK + 32)
#define TEX_SIZE 64 /* the 8-bit texture sits in a buffer 128 wide, as its format needs */
#define PSMCT32 0
#define PSMT8 0x13
#define PSMZ24 1               /* the Z buffer's format field: PSMZ24 is 0x31 */
#define DEPTH_SCALE 4194304.0f /* Z = DEPTH_SCALE / distance */

typedef struct {
    u64 lo, hi;
} __attribute__((aligned(16))) qword;

/* ---- GIF packets through path 3 ---- */

static qword gif_buffer[1536];
static u32 gif_used;

static u64 gif_tag(u32 nloop, u32 eop, u32 pre, u32 prim, u32 flg, u32 nreg) {
    return (u64)nloop | (u64)eop << 15 | (u64)pre << 46 | (u64)prim << 47 | (u64)flg << 58 | (u64)nreg << 60;
}

static void gif_put(u64 lo, u64 hi) {
    gif_buffer[gif_used].lo = lo;
    gif_buffer[gif_used].hi = hi;
    ++gif_used;
}

/* Starts an A+D packet of n register writes. */
static void gif_ad(u32 n) {
    gif_put(gif_tag(n, 1, 0, 0, 0, 1), 0xE);
}

static void gif_reg(u32 reg, u64 value) {
    gif_put(value, reg);
}

static void dma_wait(u32 chcr) {
    while (REG32(chcr) & 0x100) {
    }
}

/* Sends what was built and starts over. */
static void gif_send(void) {
    FlushCache(0);
    REG32(D2_MADR) = (u32)gif_buffer;
    REG32(D2_QWC) = gif_used;
    REG32(D2_CHCR) = DMA_NORMAL_START;
    dma_wait(D2_CHCR);
    gif_used = 0;
}

/* ---- display and drawing environment ---- */

static u64 frame_reg(u32 page) {
    return page | (u64)(WIDTH / 64) << 16 | (u64)PSMCT32 << 24;
}

static void set_up_display(void) {
    SetGsCrt(1, 2, 1);        /* interlaced NTSC, whole frames */
    GsPutIMR(0xFF00);         /* every GS interrupt masked: the program waits on the vertical blank only */
    REG64(GS_PMODE) = 0xFF25; /* circuit 1, ALP = 255 */
    REG64(GS_DISPLAY1) = 656 | 36 << 12 | 3ull << 23 | (u64)(4 * WIDTH - 1) << 32 | (u64)(HEIGHT - 1) << 44;
    REG64(GS_BGCOLOR) = 0;
}

static void show(u32 page) {
    REG64(GS_DISPFB1) = page | (WIDTH / 64) << 9 | PSMCT32 << 15;
}

static void set_up_drawing(void) {
    gif_ad(9);
    gif_reg(XYOFFSET_1, (u64)((2048 - WIDTH / 2) << 4) | (u64)((2048 - HEIGHT / 2) << 4) << 32);
    gif_reg(SCISSOR_1, (u64)(WIDTH - 1) << 16 | (u64)(HEIGHT - 1) << 48);
    gif_reg(ZBUF_1, ZBUF_PAGE | (u64)PSMZ24 << 24);
    gif_reg(PRMODECONT, 1);
    gif_reg(COLCLAMP, 1);
    gif_reg(DTHE, 0);
    gif_reg(FOGCOL, 0x30 | 0x28 << 8 | 0x40 << 16);
    gif_reg(TEXA, 0x80 | 0x80ull << 32);
    gif_reg(CLAMP_1, 0);
    gif_send();
}

/* Clears colour and depth of the buffer at the page with one sprite, depth test off. */
static void clear(u32 page) {
    gif_ad(6);
    gif_reg(FRAME_1, frame_reg(page));
    gif_reg(TEST_1, 1ull << 16 | 1ull << 17); /* ZTE, ZTST ALWAYS */
    gif_reg(PRIM, 6);
    gif_reg(RGBAQ, 0x18 | 0x14 << 8 | 0x30 << 16 | 0x80ull << 24);
    gif_reg(XYZ2, (u64)((2048 - WIDTH / 2) << 4) | (u64)((2048 - HEIGHT / 2) << 4) << 16);
    gif_reg(XYZ2, (u64)((2048 + WIDTH / 2) << 4) | (u64)((2048 + HEIGHT / 2) << 4) << 16);
    gif_send();
}

/* ---- textures made at start ---- */

static u32 tex32[TEX_SIZE * TEX_SIZE] __attribute__((aligned(16)));
static u8 tex8[TEX_SIZE * TEX_SIZE] __attribute__((aligned(16)));
static u32 clut[256] __attribute__((aligned(16)));

static void make_textures(void) {
    for (u32 y = 0; y < TEX_SIZE; ++y)
        for (u32 x = 0; x < TEX_SIZE; ++x) {
            const u32 checker = ((x >> 3) ^ (y >> 3)) & 1;
            const u32 r = checker ? 0xF0 : 0x40 + 2 * x;
            const u32 g = checker ? 0xC0 : 0x30 + 2 * y;
            const u32 b = checker ? 0x30 : 0xA0;
            tex32[y * TEX_SIZE + x] = r | g << 8 | b << 16 | 0x80u << 24;
            /* a ring: the index is the distance from the centre */
            const s32 dx = (s32)x - 32, dy = (s32)y - 32;
            const u32 d2 = (u32)(dx * dx + dy * dy);
            tex8[y * TEX_SIZE + x] = (u8)(d2 > 1023 ? 255 : d2 / 4);
        }
    /* The CLUT is stored in the GS's swizzled order: entries 8-15 and 16-23 change places in every 32. */
    for (u32 i = 0; i < 256; ++i) {
        const u32 alpha = i < 200 ? 0x80 - i * 0x80 / 200 : 0;
        const u32 c = (0xFF - i / 2) | (0x80 + i / 4) << 8 | (0x40 + i / 2) << 16 | alpha << 24;
        const u32 slot = (i & ~0x18u) | ((i & 0x08) << 1) | ((i & 0x10) >> 1);
        clut[slot] = c;
    }
}

/* One IMAGE transfer of a width x height picture of the format into local memory at the block. */
static void upload(const void* pixels, u32 block, u32 buffer_width, u32 psm, u32 width, u32 height,
                   u32 bytes) {
    gif_ad(4);
    gif_reg(BITBLTBUF, (u64)block << 32 | (u64)(buffer_width / 64) << 48 | (u64)psm << 56);
    gif_reg(TRXPOS, 0);
    gif_reg(TRXREG, width | (u64)height << 32);
    gif_reg(TRXDIR, 0);
    const u32 qwords = bytes / 16;
    gif_put(gif_tag(qwords, 1, 0, 0, 2, 0), 0);
    const qword* q = pixels;
    for (u32 i = 0; i < qwords; ++i)
        gif_put(q[i].lo, q[i].hi);
    gif_send();
}

static void upload_textures(void) {
    upload(tex32, TEX32_BLOCK, TEX_SIZE, PSMCT32, TEX_SIZE, TEX_SIZE, sizeof tex32);
    upload(tex8, TEX8_BLOCK, 2 * TEX_SIZE, PSMT8, TEX_SIZE, TEX_SIZE, sizeof tex8);
    upload(clut, CLUT_BLOCK, 64, PSMCT32, 16, 16, sizeof clut);
}

/* TEX0 of a 64 x 64 texture, modulated, with its alpha; the 8-bit one loads its CLUT. */
static u64 tex0(u32 block, u32 psm) {
    u64 v = block | (u64)(psm == PSMT8 ? 2 : 1) << 14 | (u64)psm << 20 | 6ull << 26 | 6ull << 30 | 1ull << 34;
    if (psm == PSMT8)
        v |= (u64)CLUT_BLOCK << 37 | 1ull << 61;
    return v;
}

/* ---- what the compiler may call: there is no library on the console side ---- */

void* memcpy(void* to, const void* from, unsigned long n) {
    u8* d = to;
    const u8* s = from;
    while (n--)
        *d++ = *s++;
    return to;
}

void* memset(void* to, int c, unsigned long n) {
    u8* d = to;
    while (n--)
        *d++ = (u8)c;
    return to;
}

/* ---- small float helpers ---- */

static float sine(float x) {
    const float pi = 3.14159265f;
    while (x > pi)
        x -= 2 * pi;
    while (x < -pi)
        x += 2 * pi;
    const float x2 = x * x;
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72))));
}

static float cosine(float x) {
    return sine(x + 1.57079633f);
}

/* ---- batches for the microprogram ---- */

/* One batch as VIF1 reads it: the VIFcodes, then what is unpacked at TOP, then MSCAL. */
#define MAX_VERTICES 48
struct Batch {
    u32 codes[4];
    float matrix[4][4]; /* columns */
    u64 tag[2];
    float constants[4];
    u32 header[4];
    struct {
        float position[4];
        float texture[4];
        u32 colour[4];
    } vertex[MAX_VERTICES];
    u32 tail[4];
} __attribute__((aligned(16)));

static struct Batch cube_batch, sprite_batch;

#define VIF_NOP 0x00000000
#define VIF_STCYCL_1_1 0x01000101
#define VIF_BASE(b) (0x03000000 | (b))
#define VIF_OFFSET(o) (0x02000000 | (o))
#define VIF_MSCAL(a) (0x14000000 | (a))
#define VIF_UNPACK_V4_32_TOPS(n) (0x6C000000 | ((n)&0xFF) << 16 | 0x8000)

/* A 4x4 matrix, row major. */
typedef float Matrix[4][4];

static void multiply(Matrix out, const Matrix a, const Matrix b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[r][k] * b[k][c];
            out[r][c] = s;
        }
}

/* Clip space as the microprogram divides it: X/W and Y/W are screen pixels around 2048, Z/W is the
   depth (larger is nearer) and W is the distance, which also gives the fog. */
static void screen_matrix(struct Batch* b, float yaw, float pitch, float distance) {
    const float f = 300.0f;
    const Matrix projection = {{f, 0, 2048, 0}, {0, -f, 2048, 0}, {0, 0, 0, DEPTH_SCALE}, {0, 0, 1, 0}};
    const float cy = cosine(yaw), sy = sine(yaw), cp = cosine(pitch), sp = sine(pitch);
    const Matrix view = {
        {cy, 0, sy, 0}, {sy * sp, cp, -cy * sp, 0}, {-sy * cp, sp, cy * cp, distance}, {0, 0, 0, 1}};
    Matrix m;
    multiply(m, projection, view);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            b->matrix[c][r] = m[r][c];
}

static void begin_batch(struct Batch* b, u32 prim, u32 count) {
    const u32 qwords = 7 + 3 * count;
    b->codes[0] = VIF_NOP;
    b->codes[1] = VIF_NOP;
    b->codes[2] = VIF_STCYCL_1_1;
    b->codes[3] = VIF_UNPACK_V4_32_TOPS(qwords);
    b->tag[0] = gif_tag(count, 1, 1, prim, 0, 3);
    b->tag[1] = 0x412;        /* ST, RGBAQ, XYZF2 */
    b->constants[0] = -80.0f; /* fog: 255 at distance 3, darker behind */
    b->constants[1] = 495.0f;
    b->constants[2] = 255.0f;
    b->constants[3] = 0;
    b->header[0] = count;
    b->header[1] = b->header[2] = b->header[3] = 0;
    /* MSCAL follows the last vertex; the words after it are VIF NOPs. */
    u32* after = (u32*)&b->vertex[count];
    after[0] = VIF_MSCAL(0);
    after[1] = after[2] = after[3] = VIF_NOP;
}

static void put_vertex(struct Batch* b, u32 i, const float* p, float s, float t, u32 colour) {
    for (int k = 0; k < 3; ++k)
        b->vertex[i].position[k] = p[k];
    b->vertex[i].position[3] = 1;
    b->vertex[i].texture[0] = s;
    b->vertex[i].texture[1] = t;
    b->vertex[i].texture[2] = 1;
    b->vertex[i].texture[3] = 0;
    b->vertex[i].colour[0] = colour & 0xFF;
    b->vertex[i].colour[1] = colour >> 8 & 0xFF;
    b->vertex[i].colour[2] = colour >> 16 & 0xFF;
    b->vertex[i].colour[3] = colour >> 24;
}

static void send_batch(struct Batch* b, u32 count) {
    FlushCache(0);
    REG32(D1_MADR) = (u32)b;
    REG32(D1_QWC) = 1 + 7 + 3 * count + 1;
    REG32(D1_CHCR) = DMA_NORMAL_START;
    dma_wait(D1_CHCR);
}

/* The six faces: a corner and two edges each, and a shade. */
static const float faces[6][3][3] = {
    {{-1, -1, 1}, {2, 0, 0}, {0, 2, 0}}, {{1, -1, -1}, {-2, 0, 0}, {0, 2, 0}},
    {{1, -1, 1}, {0, 0, -2}, {0, 2, 0}}, {{-1, -1, -1}, {0, 0, 2}, {0, 2, 0}},
    {{-1, 1, 1}, {2, 0, 0}, {0, 0, -2}}, {{-1, -1, -1}, {2, 0, 0}, {0, 0, 2}},
};
static const u32 shades[6] = {0x80808080, 0x80606060, 0x80707070, 0x80585858, 0x80787878, 0x80505050};

static void build_cube(float yaw, float pitch) {
    begin_batch(&cube_batch, 3 | 1 << 3 | 1 << 4 | 1 << 5, 36); /* triangles, Gouraud, textured, fogged */
    screen_matrix(&cube_batch, yaw, pitch, 4.0f);
    static const float corner_s[6] = {0, 1, 1, 0, 1, 0}, corner_t[6] = {0, 0, 1, 0, 1, 1};
    static const float corner_u[6] = {0, 1, 1, 0, 1, 0}, corner_v[6] = {0, 0, 1, 0, 1, 1};
    u32 n = 0;
    for (u32 f = 0; f < 6; ++f)
        for (u32 k = 0; k < 6; ++k) {
            float p[3];
            for (int i = 0; i < 3; ++i)
                p[i] = faces[f][0][i] + faces[f][1][i] * corner_u[k] + faces[f][2][i] * corner_v[k];
            put_vertex(&cube_batch, n++, p, corner_s[k], corner_t[k], shades[f]);
        }
}

/* Four sprites in front of the cube, circling the centre. */
static void build_sprites(float angle) {
    begin_batch(&sprite_batch, 6 | 1 << 4 | 1 << 6, 8); /* sprites, textured, blended */
    screen_matrix(&sprite_batch, 0, 0, 2.5f);
    static const u32 tints[4] = {0x80FFFFFF, 0x80FFC080, 0x8080C0FF, 0x80C0FFC0};
    for (u32 i = 0; i < 4; ++i) {
        const float a = angle + 1.5707963f * (float)(s32)i;
        const float cx = 0.85f * cosine(a), cy = 0.55f * sine(a);
        const float p0[3] = {cx - 0.25f, cy + 0.25f, 0}, p1[3] = {cx + 0.25f, cy - 0.25f, 0};
        put_vertex(&sprite_batch, 2 * i, p0, 0, 0, tints[i]);
        put_vertex(&sprite_batch, 2 * i + 1, p1, 1, 1, tints[i]);
    }
}

static void draw(u32 page, float yaw, float pitch, float angle) {
    clear(page);
    gif_ad(5);
    gif_reg(TEST_1, 1ull << 16 | 2ull << 17); /* ZTE, ZTST GEQUAL */
    gif_reg(TEX0_1, tex0(TEX32_BLOCK, PSMCT32));
    gif_reg(TEX1_1, 1 << 5 | 1 << 6); /* bilinear */
    gif_reg(ALPHA_1, 0x44);           /* (Cs - Cd) * As + Cd */
    gif_reg(TEXFLUSH, 0);
    gif_send();
    build_cube(yaw, pitch);
    send_batch(&cube_batch, 36);
    gif_ad(2);
    gif_reg(TEX0_1, tex0(TEX8_BLOCK, PSMT8));
    gif_reg(TEXFLUSH, 0);
    gif_send();
    build_sprites(angle);
    send_batch(&sprite_batch, 8);
}

/* ---- VU1 ---- */

extern const u32 vu1_program[], vu1_program_end[];
static u32 vif_setup[4]
    __attribute__((aligned(16))) = {VIF_BASE(0), VIF_OFFSET(0x180), VIF_STCYCL_1_1, VIF_NOP};

static void set_up_vu1(void) {
    FlushCache(0);
    REG32(D1_MADR) = (u32)vu1_program;
    REG32(D1_QWC) = (u32)(vu1_program_end - vu1_program) / 4;
    REG32(D1_CHCR) = DMA_NORMAL_START;
    dma_wait(D1_CHCR);
    REG32(D1_MADR) = (u32)vif_setup;
    REG32(D1_QWC) = 1;
    REG32(D1_CHCR) = DMA_NORMAL_START;
    dma_wait(D1_CHCR);
}

/* ---- the sound ---- */

/* The search server finds the chime's file on the disc; the streaming module's command list then points
   slot 0 at it, uploads it into sound RAM, sets voice 0 up from the address table and keys it on. The
   chime's last block ends the voice. A disc without the file plays nothing. */
#define SOUND_RAM_AT 0x10000
#define SOUND_VOICE 0
#define SOUND_PITCH (SAMPLE_SOUND_RATE * 4096 / 48000)

static u32 search_client[16] __attribute__((aligned(64)));
static u32 stream_client[16] __attribute__((aligned(64)));
static u32 search_record[75] __attribute__((aligned(64)));
static u32 stream_reply[72] __attribute__((aligned(64)));
static unsigned short stream_list[2048] __attribute__((aligned(64)));
static u32 list_at;

static void list_word(u32 w) {
    stream_list[list_at++] = (unsigned short)w;
}

static void list_pair(u32 v) {
    list_word(v >> 16);
    list_word(v);
}

static void play_sound(void) {
    static const char path[] = "\\KVXQOR\\IRX243\\VSSVER.SCC;1";
    SifBindRpc(search_client, 0x80000597, 0);
    SifBindRpc(stream_client, 0x12345, 0);
    if (search_client[9] == 0 || stream_client[9] == 0)
        return;
    for (u32 i = 0; i < sizeof path; ++i)
        ((char*)search_record)[36 + i] = path[i];
    SifCallRpc(search_client, 0, 0, search_record, sizeof search_record, stream_reply, 16, 0, 0);
    if (stream_reply[0] == 0)
        return;
    const u32 sector = search_record[0], size = search_record[1];

    list_at = 1;
    list_word(28), list_word(3), list_word(0), list_pair(SOUND_RAM_AT); /* address table entry 0 */
    list_word(30), list_word(8), list_word(0), list_pair(sector), list_pair(size), list_word(0),
        list_pair(0); /* slot 0: the file, from its start */
    list_word(52), list_word(6), list_word(0), list_word(0), list_pair(SOUND_RAM_AT),
        list_pair(size); /* slot 0 into sound RAM */
    list_word(0), list_word(6), list_word(0), list_word(SOUND_VOICE), list_word(0x3FFF), list_word(0x3FFF),
        list_word(SOUND_PITCH), list_word(0);
    list_word(24), list_word(1), list_word(SOUND_VOICE);
    stream_list[0] = 5;
    SifCallRpc(stream_client, 0, 0, stream_list, sizeof stream_list, stream_reply, sizeof stream_reply, 0, 0);
}

/* ---- the vertical blank ---- */

static s32 vblank_sema;
static volatile u32 vblanks;

static s32 on_vblank(s32 cause) {
    (void)cause;
    ++vblanks;
    iSignalSema(vblank_sema);
    return 0;
}

/* ---- the controller ---- */

static u32 pad_client[16] __attribute__((aligned(64)));
static u32 pad_request[8] __attribute__((aligned(64)));
static u32 pad_reply[8] __attribute__((aligned(64)));
/* Two frames of 64 bytes: the frame word at +0, buttons (active low) at +10 and +11, sticks at +12. */
static volatile u8 pad_area[256] __attribute__((aligned(64)));

static s32 open_pad(void) {
    SifBindRpc(pad_client, 0x80000100, 0);
    if (pad_client[9] == 0)
        return 0;
    pad_request[0] = 1; /* open */
    pad_request[1] = 0; /* port 0 */
    pad_request[4] = (u32)pad_area;
    SifCallRpc(pad_client, 1, 0, pad_request, sizeof pad_request, pad_reply, sizeof pad_reply, 0, 0);
    return pad_reply[3] == 1;
}

static u32 pad_frame_word(u32 frame) {
    const volatile u8* at = pad_area + 64 * frame;
    return at[0] | at[1] << 8 | at[2] << 16 | (u32)at[3] << 24;
}

struct Pad {
    u32 buttons; /* active low */
    s32 stick_x, stick_y;
};

static struct Pad read_pad(s32 opened) {
    struct Pad p = {0xFFFF, 0, 0};
    if (!opened)
        return p;
    const u32 newest = pad_frame_word(1) > pad_frame_word(0) ? 1 : 0;
    const volatile u8* at = pad_area + 64 * newest;
    p.buttons = at[10] | at[11] << 8;
    /* The left stick, with a dead zone around its rest position (0x7F or 0x80). */
    p.stick_x = (s32)at[14] - 0x80;
    p.stick_y = (s32)at[15] - 0x80;
    if (p.stick_x > -16 && p.stick_x < 16)
        p.stick_x = 0;
    if (p.stick_y > -16 && p.stick_y < 16)
        p.stick_y = 0;
    /* The direction buttons turn the cube as the stick held to its end does. */
    if ((p.buttons & 0x0080) == 0)
        p.stick_x = -128;
    if ((p.buttons & 0x0020) == 0)
        p.stick_x = 127;
    if ((p.buttons & 0x0010) == 0)
        p.stick_y = -128;
    if ((p.buttons & 0x0040) == 0)
        p.stick_y = 127;
    return p;
}

int main(void) {
    struct SemaParam sema = {0, 1, 0};
    vblank_sema = CreateSema(&sema);
    AddIntcHandler(INTC_VBLANK_START, on_vblank, 0);
    EnableIntc(INTC_VBLANK_START);
    set_up_display();
    set_up_drawing();
    make_textures();
    upload_textures();
    set_up_vu1();
    const s32 pad = open_pad();
    play_sound();

    float yaw = 0.7f, pitch = 0.45f;
    u32 drawing = FRAME_PAGES; /* the buffer drawn next; the other one is shown */
    u32 frames = 0, moved = 0;
    draw(0, yaw, pitch, 0);
    while (frames < SAMPLE_FRAMES) {
        WaitSema(vblank_sema);
        show(drawing == 0 ? FRAME_PAGES : 0);
        ++frames;
        const struct Pad p = read_pad(pad);
        if ((p.buttons & 0x0008) == 0)
            return SAMPLE_START_EXIT;
        if (p.stick_x || p.stick_y)
            ++moved;
        /* One turn in the frames it draws, so the last frame shows the cube as the first one does. */
        yaw += 6.2831853f / SAMPLE_FRAMES + (float)p.stick_x / 2048.0f;
        pitch += (float)p.stick_y / 2048.0f;
        draw(drawing, yaw, pitch, 0.03f * (float)(s32)frames);
        drawing = drawing == 0 ? FRAME_PAGES : 0;
    }
    /* The last frame drawn stays on screen for two more refreshes, so the last picture presented is the
       one the GS holds when the program ends. */
    WaitSema(vblank_sema);
    show(drawing == 0 ? FRAME_PAGES : 0);
    WaitSema(vblank_sema);
    WaitSema(vblank_sema);
    return (int)sample_checksum(frames, moved);
}
