// The pixel pipeline: the state decoded from the registers, and the kernels that draw one pixel,
// held against the reference GS.
#include "native/gs/raster/pixel_kernels.h"
#include "native/gs/raster/pixel_state.h"

#include "native/gs/gs.h"
#include "native/gs/registers.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_gs.h"
#include "native/gs/texture_cache.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

using gs::KernelKind;
using gs_test::Tex0;

// Register numbers as gs::WriteRegister takes them. The names ending in _1 and _2 belong to the
// two drawing contexts; PRIM bit 9 chooses which of them MakePixelState reads.
constexpr std::uint32_t prim = 0x00, tex0_1 = 0x06, tex0_2 = 0x07, clamp_1 = 0x08, tex1_1 = 0x14, texa = 0x3B,
                        alpha_1 = 0x42, test_1 = 0x47, pabe = 0x49, fba_1 = 0x4A, frame_1 = 0x4C,
                        frame_2 = 0x4D, zbuf_1 = 0x4E, zbuf_2 = 0x4F, texclut = 0x1C;

// fbp counts pages of 8192 bytes, and a set bit of fbmsk keeps the stored bit of the frame. The
// fields are widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t frame(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t psm, std::uint32_t fbmsk = 0) {
    return std::uint64_t(fbp) | std::uint64_t(fbw) << 16 | std::uint64_t(psm) << 24 |
           std::uint64_t(fbmsk) << 32;
}
// zbp counts pages, like fbp. psm may be given whole or as its low four bits, because the decoder
// supplies the 0x30: 0x0A and 0x3A both name Z16S. There is no width field, as depth takes its
// width from FRAME.
std::uint64_t zbuf(std::uint32_t zbp, std::uint32_t psm, bool zmsk = false) {
    return std::uint64_t(zbp) | std::uint64_t(psm) << 24 | std::uint64_t(zmsk) << 32;
}
// The members stand in register order, which both the positional and the designated initialisers
// below rely on. value() masks nothing, so a field wider than its bits would spill into the next
// one.
struct TestReg {
    std::uint32_t ate = 0, atst = 0, aref = 0, afail = 0, date = 0, datm = 0, zte = 0, ztst = 0;
    std::uint64_t value() const {
        return ate | atst << 1 | aref << 4 | afail << 12 | date << 14 | datm << 15 | zte << 16 | ztst << 17;
    }
};
// Each bound has ten bits. minv starts at bit 24 and so reaches bit 33, which is why it has to be
// widened before the shift. In REGION_REPEAT the minimum is an AND mask and the maximum an OR
// mask.
std::uint64_t clamp(std::uint32_t wms, std::uint32_t wmt, std::uint32_t minu = 0, std::uint32_t maxu = 0,
                    std::uint32_t minv = 0, std::uint32_t maxv = 0) {
    return wms | wmt << 2 | minu << 4 | std::uint64_t(maxu) << 14 | std::uint64_t(minv) << 24 |
           std::uint64_t(maxv) << 34;
}
// The blend is (A - B) x C + D. For a, b and d, 0 is the source colour, 1 the frame colour and 2
// zero; c = 2 takes fix, where 0x80 stands for 1.0.
std::uint64_t alpha(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                    std::uint32_t fix = 0) {
    return a | b << 2 | c << 4 | d << 6 | std::uint64_t(fix) << 32;
}

// Registers and memory are reached through globals, so a test resets them before it starts and
// again when it ends, to leave nothing behind for the next one.
class GsPixels : public ::testing::Test {
protected:
    void SetUp() override { gs::testing::reset_gs(); }
    void TearDown() override { gs::testing::reset_gs(); }
};

// --- The state ---

TEST_F(GsPixels, TheStateDecodesTheRegistersOfTheContextPrimSelects) {
    // field packs one or more members of the state into a single number, so that one comparison
    // covers a whole register; rule is the text printed on a mismatch.
    struct Row {
        const char* rule;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> writes;
        std::function<std::uint64_t(const gs::PixelState&)> field;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {"ZBUF.PSM 0x0A is Z16S", {{zbuf_1, zbuf(0, 0x0A)}}, [](auto& s) { return s.zpsm; }, 0x3A},
        {"ZBUF.PSM keeps its low four bits", {{zbuf_1, zbuf(0, 0x37)}}, [](auto& s) { return s.zpsm; }, 0x37},
        {"ZBUF.ZMSK", {{zbuf_1, zbuf(0, 0, true)}}, [](auto& s) { return s.zmsk; }, 1},
        {"FRAME.PSM and FBMSK",
         {{frame_1, frame(0, 1, 0x02, 0x80000001)}},
         [](auto& s) { return s.fpsm | std::uint64_t(s.fbmsk) << 8 | std::uint64_t(s.frame16) << 48; },
         0x02 | 0x80000001ull << 8 | 1ull << 48},
        {"TEST fields",
         {{test_1, TestReg{1, 5, 0xAB, 3, 1, 1, 1, 2}.value()}},
         [](auto& s) {
             // Packs the decoded fields back at their register positions. The expected value is
             // then the very word written, and a field decoded from the wrong bits shows up.
             return std::uint64_t(s.ate) | s.atst << 1 | s.aref << 4 | std::uint64_t(s.afail) << 12 |
                    std::uint64_t(s.date) << 14 | std::uint64_t(s.datm) << 15 | std::uint64_t(s.zte) << 16 |
                    std::uint64_t(s.ztst) << 17;
         },
         TestReg{1, 5, 0xAB, 3, 1, 1, 1, 2}.value()},
        {"SCISSOR bounds",
         {{0x40, 0x07FF0001'03FF0002ull}},
         [](auto& s) {
             // Same layout as SCISSOR itself: the word written holds x0 = 2, x1 = 1023, y0 = 1 and
             // y1 = 2047, four different values, so swapped bounds cannot go unnoticed.
             return std::uint64_t(s.scissor_x0) | std::uint64_t(s.scissor_x1) << 16 |
                    std::uint64_t(s.scissor_y0) << 32 | std::uint64_t(s.scissor_y1) << 48;
         },
         0x07FF0001'03FF0002ull},
        {"the second context by PRIM.CTXT",
         {{prim, 1 << 9}, {frame_2, frame(7, 2, 0x00)}},
         [](auto& s) { return s.frame_layout.base; },
         7 * 8192},
        {"FBA and PABE", {{fba_1, 1}, {pabe, 1}}, [](auto& s) { return s.fba | s.pabe << 1; }, 3},
        {"repeat_uv needs both axes REPEAT",
         {{clamp_1, clamp(0, 1)}},
         [](auto& s) { return s.repeat_uv; },
         0},
        {"repeat_uv with both", {{clamp_1, clamp(0, 0, 5)}}, [](auto& s) { return s.repeat_uv; }, 1},
        {"CLAMP bounds",
         {{clamp_1, clamp(3, 2, 1, 2, 3, 1023)}},
         [](auto& s) {
             // minv and maxv land above bit 23 and are widened for it. The six values have to come
             // back unmasked and unsorted, with wms = 3 and maxv = 1023 filling their fields.
             return s.wms | s.wmt << 2 | s.minu << 4 | std::uint64_t(s.maxu) << 14 |
                    std::uint64_t(s.minv) << 24 | std::uint64_t(s.maxv) << 34;
         },
         clamp(3, 2, 1, 2, 3, 1023)},
        {"TW 11 gives 1024",
         {{tex0_1, Tex0{.tw = 11, .th = 3}.value()}},
         [](auto& s) { return s.tex_width | std::uint64_t(s.tex_height) << 32; },
         1024 | 8ull << 32},
        {"TFX, TCC and MMAG",
         {{tex0_1, Tex0{.tcc = 1, .tfx = 2}.value()}, {tex1_1, 1 << 5}},
         [](auto& s) { return s.tfx | s.tcc << 4 | s.bilinear << 8; },
         2 | 1 << 4 | 1 << 8},
        {"TME clear leaves the texture unbound",
         {{prim, 0}, {tex0_1, Tex0{.tbp = 5, .tw = 3}.value()}},
         [](auto& s) {
             // A nonzero base, a texel pointer or the in-memory flag would each make this nonzero.
             // TEX0 holds tbp = 5, so a decoder that ignored TME would be caught by the base.
             return std::uint64_t(s.texture_layout.base) | (s.texels != nullptr) << 1 | s.texture_in_memory;
         },
         0},
    };
    for (const Row& row : rows) {
        // The reset between rows keeps the writes of one row, such as PRIM.CTXT, from changing
        // what the next one decodes.
        SetUp();
        for (auto [reg, value] : row.writes)
            gs::WriteRegister(reg, value);
        EXPECT_EQ(row.field(gs::MakePixelState(false, false)), row.expected) << row.rule;
    }
}

TEST_F(GsPixels, TheDepthBufferTakesTheFrameWidth) {
    // Both depth buffers get the same base and format, so a difference between the two states can
    // come only from the FRAME register of the selected context.
    gs::WriteRegister(zbuf_1, zbuf(4, 0x00));
    gs::WriteRegister(zbuf_2, zbuf(4, 0x00));
    gs::WriteRegister(frame_1, frame(0, 1, 0x00));
    gs::WriteRegister(frame_2, frame(0, 4, 0x00));
    const gs::PixelState one = gs::MakePixelState(false, false);
    gs::WriteRegister(prim, 1 << 9);
    const gs::PixelState two = gs::MakePixelState(false, false);
    EXPECT_EQ(one.depth_layout.pages_per_row, 1u);
    EXPECT_EQ(two.depth_layout.pages_per_row, 4u);
    // A 32-bit page is 64 x 32 pixels, so y = 32 is the first line of the second row of pages: one
    // page past the base with a width of 1, four pages with a width of 4.
    EXPECT_NE(gs::address_of(one.depth_layout, 0, 32), gs::address_of(two.depth_layout, 0, 32));
}

TEST_F(GsPixels, ATextureInMemoryBindsNoTexelArrayWhateverItsFormat) {
    gs::WriteRegister(prim, 1 << 4);
    // 0x13 is an 8-bit indexed format. With the texture in memory the state has to describe it as
    // 32-bit colour instead, and must neither decode it nor add it to the texture cache.
    gs::WriteRegister(tex0_1, Tex0{.tbp = 0x40, .tbw = 2, .psm = 0x13, .tw = 4, .th = 4, .cld = 1}.value());
    const gs::PixelState s = gs::MakePixelState(true, true);
    EXPECT_TRUE(s.texture_in_memory);
    EXPECT_EQ(s.texels, nullptr);
    EXPECT_EQ(s.texels_owner, nullptr);
    EXPECT_EQ(s.texture_layout.psm, 0x00u);
    // TBP counts blocks of 256 bytes, while the layout's base is in bytes: 0x40 blocks are 16384
    // bytes, the start of page 2.
    EXPECT_EQ(s.texture_layout.base, 0x40u * 256);
    EXPECT_EQ(s.flat, 1);
    EXPECT_EQ(gs::testing::texture_cache_entries(), 0u);
}

TEST_F(GsPixels, StatesShareTheirTexelsAndMovesHandThemOver) {
    gs::WriteRegister(prim, 1 << 4);
    gs::WriteRegister(tex0_1, Tex0{.tbp = 0x40, .psm = 0x00, .tw = 3, .th = 3}.value());
    gs::PixelState a = gs::MakePixelState(false, false);
    ASSERT_NE(a.texels, nullptr);
    EXPECT_EQ(a.texels_owner.use_count(), 2); // the cache and the state
    // A page holds 32 blocks, so block 0x40 lies in page 2, and the 8 x 8 texels of 32 bits fill
    // just one block of it.
    EXPECT_EQ(gs::bound_texture.pages, (std::vector<std::uint32_t>{2}));
    {
        // A copy takes part in the ownership instead of duplicating the texels: the count rises by
        // one, the pointer stays the same, and the end of the scope gives the share back.
        gs::PixelState copy = a;
        EXPECT_EQ(a.texels_owner.use_count(), 3);
        EXPECT_EQ(copy.texels, a.texels);
    }
    EXPECT_EQ(a.texels_owner.use_count(), 2);
    // A move passes the share on: the count stays at 2 and the source is left without an owner.
    gs::PixelState moved = std::move(a);
    EXPECT_EQ(a.texels_owner, nullptr);
    EXPECT_EQ(moved.texels_owner.use_count(), 2);

    gs::WriteRegister(tex0_1, Tex0{.tbp = 0x80, .psm = 0x00, .tw = 3, .th = 3}.value());
    gs::PixelState other = gs::MakePixelState(false, false);
    // A share of the test's own, so that the count can still be read once the state has let go.
    // Before the assignment the owners are the cache, moved and first; afterwards moved is no
    // longer one of them.
    const std::shared_ptr<const std::uint32_t[]> first = moved.texels_owner;
    moved = std::move(other);        // releases the first texture
    EXPECT_EQ(first.use_count(), 2); // the cache and this test
    // Emptying the cache takes away only its own share. A state in use must keep its texels alive,
    // or a kernel would read freed memory.
    gs::testing::reset_texture_cache();
    EXPECT_EQ(moved.texels_owner.use_count(), 1);
    EXPECT_EQ(moved.texels[0], 0u); // still readable
}

// --- The kernels ---

// The small scene of the kernel cases: a 64 x 64 PSMCT32 frame at page 0, a Z32 buffer at page 16,
// and a 64 x 64 PSMCT32 texture at page 32 whose texel (u, v) is u | v << 8 | 0x40 << 16 | 0x80 << 24.
constexpr std::uint32_t texture_base = 32 * 32;
// Red and green are the texel's own coordinates, so a pixel drawn with DECAL tells which texel was
// sampled. 0x80 in alpha stands for 1.0.
std::uint32_t texture_word(std::uint32_t u, std::uint32_t v) {
    return u | v << 8 | 0x40 << 16 | 0x80u << 24;
}

// The depth test is set to ALWAYS and PRIM is left as the reset leaves it, so a row's setup needs
// to write only the registers its rule is about. It runs after this and may overwrite any of them.
void scene() {
    gs::testing::reset_gs();
    gs::WriteRegister(frame_1, frame(0, 1, 0x00));
    gs::WriteRegister(zbuf_1, zbuf(16, 0x00));
    gs::WriteRegister(test_1, TestReg{.zte = 1, .ztst = 1}.value());
    std::vector<std::uint8_t> texels;
    // The bytes go out row by row, low byte first, which puts u in the first byte of each texel.
    for (std::uint32_t v = 0; v < 64; ++v)
        for (std::uint32_t u = 0; u < 64; ++u)
            for (int b = 0; b < 4; ++b)
                texels.push_back(std::uint8_t(texture_word(u, v) >> (8 * b)));
    gs_test::upload(0x00, texture_base, 1, 0, 0, 64, 64, texels);
    gs::WriteRegister(tex0_1,
                      Tex0{.tbp = texture_base, .psm = 0x00, .tw = 6, .th = 6, .tcc = 1, .tfx = 1}.value());
}

// A CT24 frame is read as CT32, which has the same layout, so that the check also sees the top
// byte that CT24 drawing must leave alone.
std::uint32_t frame_word(std::uint32_t x, std::uint32_t y, std::uint32_t psm = 0x00) {
    return gs::read_pixel(psm == 0x01 ? 0x00 : psm, 0, 1, x, y);
}
// The base is in blocks: page 16 times 32 blocks a page, matching the zbuf(16, ...) of the scene.
// Z24 is read as Z32 to show its top byte too.
std::uint32_t depth_word(std::uint32_t x, std::uint32_t y, std::uint32_t psm = 0x30) {
    return gs::read_pixel(psm == 0x31 ? 0x30 : psm, 16 * 32, 1, x, y);
}
// Stores straight into memory, past the tests and masks of the pipeline. The rows with a CT24
// frame leave psm at 0x00, so that they can seed the top byte as well. For a 16-bit format only
// the low half of v is used.
void set_frame(std::uint32_t x, std::uint32_t y, std::uint32_t v, std::uint32_t psm = 0x00) {
    const gs::Layout l = gs::MakeLayout(psm, 0, 1);
    if (gs::is_32bit_kind(l.kind))
        gs::store32(gs::memory(), gs::address_of(l, x, y), v);
    else
        gs::store16(gs::memory(), gs::address_of(l, x, y), std::uint16_t(v));
}
// The counterpart for the depth buffer. v is the stored form, not the 32-bit z of a pixel: a Z16
// buffer is seeded with 0x1234 to stand for z = 0x12340000.
void set_depth(std::uint32_t x, std::uint32_t y, std::uint32_t v, std::uint32_t psm = 0x30) {
    const gs::Layout l = gs::MakeLayout(psm, 16 * 32, 1);
    if (gs::is_32bit_kind(l.kind))
        gs::store32(gs::memory(), gs::address_of(l, x, y), v);
    else
        gs::store16(gs::memory(), gs::address_of(l, x, y), std::uint16_t(v));
}

// The default pixel draws 0x80808080 when untextured and samples the centre of texel (0, 0) when
// textured. The colours are signed and wider than a byte because the kernels have to accept values
// outside 0 to 255.
struct Pixel {
    std::uint32_t x = 1, y = 1, z = 0;
    std::int32_t colour[4] = {128, 128, 128, 128};
    float u = 0.5f, v = 0.5f;
};

// The state is decoded here, from the registers as they are now, so the setup has to be finished
// before. The result tells whether the kernel wrote anything, be it colour or depth.
bool draw(const Pixel& p) {
    const gs::PixelState s = gs::MakePixelState(false, false);
    return gs::KernelFunction(gs::ChooseKernel(s))(s, p.x, p.y, p.z, p.colour, p.u, p.v);
}

TEST_F(GsPixels, KernelsRunThePipelineStepsInOrder) {
    struct Row {
        const char* rule;
        std::function<void()> setup;
        Pixel pixel;
        bool written;
        std::function<void()> check;
    };
    // For the bilinear rows, half a texel is taken off the coordinate first: u = 1.0 becomes 0.5,
    // between texels 0 and 1, whose reds average 0.5 and truncate to 0; u = 2.0 averages 1 and 2
    // to 1.5 and gives 1. In the REGION_CLAMP rows, u = 30 lies above maxu 20 and also below minu
    // 40. The maxu case wins, and its result is not raised to minu afterwards.
    const Row rows[] = {
        {"GEQUAL passes an equal depth",
         [] { gs::WriteRegister(test_1, TestReg{.zte = 1, .ztst = 2}.value()), set_depth(1, 1, 1000); },
         {.z = 1000},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x80808080u); }},
        {"GREATER rejects an equal depth",
         [] { gs::WriteRegister(test_1, TestReg{.zte = 1, .ztst = 3}.value()), set_depth(1, 1, 1000); },
         {.z = 1000},
         false,
         [] { EXPECT_EQ(frame_word(1, 1), 0u); }},
        {"NEVER rejects",
         [] { gs::WriteRegister(test_1, TestReg{.zte = 1, .ztst = 0}.value()); },
         {},
         false,
         [] { EXPECT_EQ(frame_word(1, 1), 0u); }},
        {"Z16 compares and stores the top 16 bits",
         [] {
             // z >> 16 is 0x1234, equal to the stored value, so GEQUAL passes on its boundary.
             // Comparing the full 32-bit z with the stored 16 bits would mix two scales.
             gs::WriteRegister(zbuf_1, zbuf(16, 0x02));
             gs::WriteRegister(test_1, TestReg{.zte = 1, .ztst = 2}.value());
             set_depth(1, 1, 0x1234, 0x32);
         },
         {.z = 0x12340000},
         true,
         [] { EXPECT_EQ(depth_word(1, 1, 0x32), 0x1234u); }},
        {"Z24 stores z >> 8 and keeps the stored top byte",
         [] {
             // 0x12345678 >> 8 is 0x123456, which replaces the low 24 bits. The 0xAB above them
             // belongs to no depth value and has to survive the store.
             gs::WriteRegister(zbuf_1, zbuf(16, 0x01));
             set_depth(1, 1, 0xAB000000);
         },
         {.z = 0x12345678},
         true,
         [] { EXPECT_EQ(depth_word(1, 1), 0xAB123456u); }},
        {"ZTE clear: no depth test and no write",
         [] {
             // ZTST 0 is NEVER, so the pixel can pass only if the test is skipped altogether. The
             // stored depth must not become 5 either, although ZMSK is clear.
             gs::WriteRegister(test_1, TestReg{.zte = 0, .ztst = 0}.value());
             set_depth(1, 1, 0xFFFFFFFF);
         },
         {.z = 5},
         true,
         [] { EXPECT_EQ(depth_word(1, 1), 0xFFFFFFFFu); }},
        {"ZMSK keeps the depth",
         [] { gs::WriteRegister(zbuf_1, zbuf(16, 0x00, true)); },
         {.z = 5},
         true,
         [] { EXPECT_EQ(depth_word(1, 1), 0u); }},
        {"DATE on CT24 with DATM 0 passes: its alpha bit reads 0",
         [] {
             gs::WriteRegister(frame_1, frame(0, 1, 0x01));
             gs::WriteRegister(test_1, TestReg{.date = 1, .datm = 0}.value());
             // Bit 31 is set in memory, but CT24 has no alpha, so the destination test has to see
             // 0 and not this bit. The same bit is why the result still has 0x80 on top.
             set_frame(1, 1, 0x80000000);
         },
         {},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x80808080u); }},
        {"DATE on CT24 with DATM 1 passes nowhere",
         [] {
             gs::WriteRegister(frame_1, frame(0, 1, 0x01));
             gs::WriteRegister(test_1, TestReg{.date = 1, .datm = 1}.value());
             // The same stored word as in the row before: even a set bit 31 does not satisfy DATM
             // 1 on a format without alpha.
             set_frame(1, 1, 0x80000000);
         },
         {},
         false,
         [] { EXPECT_EQ(frame_word(1, 1), 0x80000000u); }},
        {"DATE with DATM 1 passes a set alpha bit",
         [] {
             // The scene's frame is CT32, where bit 31 is the alpha bit, so here it counts.
             gs::WriteRegister(test_1, TestReg{.date = 1, .datm = 1}.value());
             set_frame(1, 1, 0x80000000);
         },
         {},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x80808080u); }},
        {"bilinear at (0.5, 0.5) is texel (0, 0)",
         [] { gs::WriteRegister(prim, 1 << 4), gs::WriteRegister(tex1_1, 1 << 5); },
         {.u = 0.5f, .v = 0.5f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), texture_word(0, 0)); }},
        {"bilinear at u 1.0 weighs texels 0 and 1 at 128",
         [] { gs::WriteRegister(prim, 1 << 4), gs::WriteRegister(tex1_1, 1 << 5); },
         {.u = 1.0f, .v = 2.5f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), (texture_word(0, 2) & ~0xFFu)); }},
        {"bilinear at u 2.0 is half of texels 1 and 2",
         [] { gs::WriteRegister(prim, 1 << 4), gs::WriteRegister(tex1_1, 1 << 5); },
         {.u = 2.0f, .v = 2.5f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), (texture_word(0, 2) & ~0xFFu) | 1); }},
        {"REGION_REPEAT with minu 0x0F and maxu 0x30 maps 0x45 to 0x35",
         [] { gs::WriteRegister(prim, 1 << 4), gs::WriteRegister(clamp_1, clamp(3, 0, 0x0F, 0x30)); },
         {.u = 0x45 + 0.5f, .v = 3.5f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), texture_word(0x35, 3)); }},
        {"REGION_CLAMP with minu above maxu: above maxu gives maxu",
         [] { gs::WriteRegister(prim, 1 << 4), gs::WriteRegister(clamp_1, clamp(2, 0, 40, 20)); },
         {.u = 30.5f, .v = 3.5f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), texture_word(20, 3)); }},
        {"REGION_CLAMP with minu above maxu: below minu gives minu",
         [] { gs::WriteRegister(prim, 1 << 4), gs::WriteRegister(clamp_1, clamp(2, 0, 40, 20)); },
         {.u = 10.5f, .v = 3.5f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), texture_word(40, 3)); }},
        {"CLAMP holds negative coordinates at 0",
         [] { gs::WriteRegister(prim, 1 << 4), gs::WriteRegister(clamp_1, clamp(1, 1)); },
         {.u = -7.0f, .v = 70.0f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), texture_word(0, 63)); }},
        {"MODULATE with colour 128 reproduces the texel",
         [] {
             // MODULATE is texel x colour >> 7, and 128 is therefore the factor one. This TEX0
             // replaces the DECAL one of the scene.
             gs::WriteRegister(prim, 1 << 4);
             gs::WriteRegister(tex0_1,
                               Tex0{.tbp = texture_base, .tw = 6, .th = 6, .tcc = 1, .tfx = 0}.value());
         },
         {.u = 9.5f, .v = 7.5f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), texture_word(9, 7)); }},
        {"HIGHLIGHT adds Af to colour and, with TCC, to alpha",
         [] {
             // Texel (9, 7) is 9, 7, 0x40, 0x80. Colour 128 leaves it as it is and Af = 16 is
             // added to each channel: 0x19, 0x17, 0x50 and 0x90.
             gs::WriteRegister(prim, 1 << 4);
             gs::WriteRegister(tex0_1,
                               Tex0{.tbp = texture_base, .tw = 6, .th = 6, .tcc = 1, .tfx = 2}.value());
         },
         {.colour = {128, 128, 128, 16}, .u = 9.5f, .v = 7.5f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x90501719u); }},
        {"HIGHLIGHT without TCC keeps Af",
         [] {
             // TFX 3 gives the same colours as TFX 2 above. With TCC clear the texel's alpha is
             // left out, so the result has the pixel's own 0x10.
             gs::WriteRegister(prim, 1 << 4);
             gs::WriteRegister(tex0_1,
                               Tex0{.tbp = texture_base, .tw = 6, .th = 6, .tcc = 0, .tfx = 3}.value());
         },
         {.colour = {128, 128, 128, 16}, .u = 9.5f, .v = 7.5f},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x10501719u); }},
        {"ZB_ONLY writes only the depth and counts as written",
         [] {
             // ATST 0 is NEVER: the alpha test fails for any alpha, and AFAIL alone decides what
             // is still written.
             gs::WriteRegister(test_1, TestReg{.ate = 1, .atst = 0, .afail = 2, .zte = 1, .ztst = 1}.value());
         },
         {.z = 77},
         true,
         [] {
             EXPECT_EQ(frame_word(1, 1), 0u);
             EXPECT_EQ(depth_word(1, 1), 77u);
         }},
        {"FB_ONLY writes only the colour",
         [] {
             // The depth test stays on and passes, so the missing depth write comes from AFAIL and
             // not from ZTE.
             gs::WriteRegister(test_1, TestReg{.ate = 1, .atst = 0, .afail = 1, .zte = 1, .ztst = 1}.value());
         },
         {.z = 77},
         true,
         [] {
             EXPECT_EQ(frame_word(1, 1), 0x80808080u);
             EXPECT_EQ(depth_word(1, 1), 0u);
         }},
        {"KEEP writes nothing",
         [] {
             // ATST 2 is LESS, and the pixel's alpha 0x80 is not below AREF 0x80, so the test
             // fails on its boundary. AFAIL is left at 0, KEEP.
             gs::WriteRegister(test_1,
                               TestReg{.ate = 1, .atst = 2, .aref = 0x80, .zte = 1, .ztst = 1}.value());
         },
         {.z = 77},
         false,
         [] { EXPECT_EQ(depth_word(1, 1), 0u); }},
        {"RGB_ONLY on a 16-bit frame keeps bit 15",
         [] {
             // Alpha 255 would set bit 15 in an ordinary write. RGB_ONLY leaves the stored 0
             // there, and red 255 >> 3 gives 0x1F.
             gs::WriteRegister(frame_1, frame(0, 1, 0x02));
             gs::WriteRegister(test_1, TestReg{.ate = 1, .atst = 0, .afail = 3}.value());
             set_frame(1, 1, 0x0000, 0x02);
         },
         {.colour = {255, 0, 0, 255}},
         true,
         [] { EXPECT_EQ(frame_word(1, 1, 0x02), 0x001Fu); }},
        {"RGB_ONLY on a 32-bit frame keeps the alpha byte",
         [] {
             gs::WriteRegister(test_1, TestReg{.ate = 1, .atst = 0, .afail = 3}.value());
             set_frame(1, 1, 0x11223344);
         },
         {},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x11808080u); }},
        {"PABE with As 0x7F does not blend",
         [] {
             // The blend (0 - 0) x FIX + 0 makes black whatever the source is, so a blended pixel
             // is easy to tell from one left alone. Bit 7 of 0x7F is clear, and the source colour
             // goes through.
             gs::WriteRegister(prim, 1 << 6);
             gs::WriteRegister(pabe, 1);
             gs::WriteRegister(alpha_1, alpha(2, 2, 2, 2));
         },
         {.colour = {10, 20, 30, 0x7F}},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x7F1E140Au); }},
        {"PABE with As 0x80 blends",
         [] {
             // Bit 7 of the alpha is set now, so the colour turns black. The blend works on colour
             // only, and alpha arrives as 0x80.
             gs::WriteRegister(prim, 1 << 6);
             gs::WriteRegister(pabe, 1);
             gs::WriteRegister(alpha_1, alpha(2, 2, 2, 2));
         },
         {.colour = {10, 20, 30, 0x80}},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x80000000u); }},
        {"(Cs - Cd) x FIX 0x80 + Cd is Cs exactly",
         [] {
             // The frame colour is 50, 100, 200. For red, (10 - 50) x 128 >> 7 is -40, and adding
             // 50 gives 10 again; the negative difference must not lose a unit in the shift.
             gs::WriteRegister(prim, 1 << 6);
             gs::WriteRegister(alpha_1, alpha(0, 1, 2, 1, 0x80));
             set_frame(1, 1, 0x00C86432);
         },
         {.colour = {10, 20, 250, 5}},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x05FA140Au); }},
        {"a sum above 255 clamps to 255",
         [] {
             // With B zero this is Cs + Cd: 60, 120 and 450. Only blue goes past 255 and becomes
             // 0xFF.
             gs::WriteRegister(prim, 1 << 6);
             gs::WriteRegister(alpha_1, alpha(0, 2, 2, 1, 0x80));
             set_frame(1, 1, 0x00C86432);
         },
         {.colour = {10, 20, 250, 5}},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x05FF783Cu); }},
        {"a negative result clamps to 0",
         [] {
             // With A and D zero this is -Cs, negative in all three channels. Wrapping to a byte
             // would give bright colours instead of 0.
             gs::WriteRegister(prim, 1 << 6);
             gs::WriteRegister(alpha_1, alpha(2, 0, 2, 2, 0x80));
         },
         {.colour = {10, 20, 250, 5}},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x05000000u); }},
        {"FBA sets alpha bit 7",
         [] { gs::WriteRegister(fba_1, 1); },
         {.colour = {1, 2, 3, 4}},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x84030201u); }},
        {"FBMSK 0xFF000000 keeps the stored alpha byte",
         [] {
             gs::WriteRegister(frame_1, frame(0, 1, 0x00, 0xFF000000));
             set_frame(1, 1, 0x11223344);
         },
         {},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x11808080u); }},
        {"a CT24 write keeps the top byte even with FBMSK 0",
         [] {
             // FBMSK is 0 here, so the 0x11 on top is kept by the format alone.
             gs::WriteRegister(frame_1, frame(0, 1, 0x01));
             set_frame(1, 1, 0x11223344);
         },
         {},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0x11808080u); }},
        {"a 16-bit frame packs five bits a channel and alpha bit 7",
         [] { gs::WriteRegister(frame_1, frame(0, 1, 0x02)); },
         {.colour = {0xF8, 0x08, 0x80, 0x80}},
         true,
         [] { EXPECT_EQ(frame_word(1, 1, 0x02), 0xC03Fu); }},
        {"untextured colours clamp to 0..255",
         [] {},
         {.colour = {-5, 300, 7, 1000}},
         true,
         [] { EXPECT_EQ(frame_word(1, 1), 0xFF07FF00u); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        // Rebuilds the scene for each row, since the row before has changed registers and memory.
        // The order of scene, setup and draw matters.
        scene();
        row.setup();
        EXPECT_EQ(draw(row.pixel), row.written);
        row.check();
    }
}

TEST_F(GsPixels, WildCoordinatesStayInsideTheTextureInEveryWrapMode) {
    // Converting NaN, or a float outside the integer's range, to an integer is undefined in C++,
    // so the kernels have to deal with such coordinates before they index texels.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (std::uint32_t mode = 0; mode < 4; ++mode)
        for (bool bilinear : {false, true})
            for (float c : {nan, inf, -inf, 1e30f, -1e30f, 4e9f, -2.5e9f}) {
                SCOPED_TRACE(testing::Message()
                             << "wrap " << mode << " bilinear " << bilinear << " at " << c);
                scene();
                gs::WriteRegister(prim, 1 << 4);
                gs::WriteRegister(tex1_1, bilinear << 5);
                // The bounds are far outside the 64 texels, so in the two region modes the
                // register itself also asks for texels that do not exist.
                gs::WriteRegister(clamp_1, clamp(mode, mode, 1023, 1023, 1023, 1023));
                Pixel p;
                p.u = c;
                // The opposite sign on v tests both directions in one pixel; NaN stays NaN.
                p.v = -c;
                EXPECT_TRUE(draw(p));
                const std::uint32_t w = frame_word(1, 1);
                // Blue and alpha are the same in the whole texture, so any texel, or any mix of
                // them, gives 0x8040 here. Red and green are coordinates and have to stay below
                // 64.
                EXPECT_EQ(w >> 16, 0x8040u);
                EXPECT_LT(w & 0xFF, 64u);
                EXPECT_LT((w >> 8) & 0xFF, 64u);
            }
}

// --- Against the reference ---

TEST_F(GsPixels, SeededStatesAndPixelsMatchTheReference) {
    // The fixed seed makes the generator repeat its sequence on each run, so a failing trial can
    // be met again by its number.
    std::mt19937 random(38);
    gs_reference::ReferenceGs reference;
    for (std::uint8_t& b : reference.memory)
        b = std::uint8_t(random());
    // Both sides start from the same random bytes, and each then draws into its own memory.
    std::memcpy(gs::memory(), reference.memory.data(), gs::memory_size);

    // 0x09 is not a defined format; it checks that both sides agree on such a value too.
    constexpr std::uint32_t texture_psms[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B,
                                              0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A, 0x09};
    constexpr std::uint32_t frame_psms[] = {0x00, 0x01, 0x02, 0x0A, 0x30, 0x31, 0x32, 0x3A};
    constexpr std::uint32_t cpsms[] = {0x00, 0x02, 0x0A};
    auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
    // n has to stay below 32, because 1u << 32 is undefined. A full 32-bit mask is put together
    // from two 16-bit halves below for this reason.
    auto bits = [&](int n) { return std::uint32_t(random()) & ((1u << n) - 1); };
    std::uint64_t kernels_seen = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        gs_reference::ReferenceGs::Registers r{};
        // Bit 9 is never set, so drawing stays in the first context and only the _1 registers need
        // writing.
        r.prim = bits(1) << 4 | bits(1) << 6 | bits(1) << 8 | bits(1) << 3;
        // Sizes run from 2 to 256 texels. CLD 1 makes the TEX0 write load the palette, so it
        // follows CBP and CPSM in each trial.
        const Tex0 t{.tbp = bits(14),
                     .tbw = 1 + bits(3),
                     .psm = pick(texture_psms),
                     .tw = bits(3) + 1,
                     .th = bits(3) + 1,
                     .tcc = bits(1),
                     .tfx = bits(2),
                     .cbp = bits(14),
                     .cpsm = pick(cpsms),
                     .csm = bits(1),
                     .csa = bits(5),
                     .cld = 1};
        r.tex0 = t.value();
        r.tex1 = bits(1) << 5;
        r.clamp = clamp(bits(2), bits(2), bits(10), bits(10), bits(10), bits(10));
        // A, B, C and D come from the trial number instead of the generator: 256 trials go through
        // all their combinations, the value 3 included, and 3000 trials do so more than eleven
        // times.
        r.alpha = alpha(trial & 3, (trial >> 2) & 3, (trial >> 4) & 3, (trial >> 6) & 3, bits(8));
        r.test = TestReg{bits(1), bits(3), bits(8), bits(2), bits(1), bits(1), bits(1), bits(2)}.value();
        // Half of the trials have no mask, a quarter protect the top byte and a quarter use random
        // bits.
        const std::uint32_t fbmsk =
            std::vector<std::uint32_t>{0, 0, 0xFF000000, bits(16) | bits(16) << 16}[bits(2)];
        r.frame = frame(bits(9), 1 + bits(3), pick(frame_psms), fbmsk);
        r.zbuf = zbuf(bits(9), bits(4), bits(2) == 0);
        r.texa = bits(8) | std::uint64_t(bits(1)) << 15 | std::uint64_t(bits(8)) << 32;
        r.fba = bits(1);
        r.pabe = bits(1);
        const std::uint64_t clut_position = bits(6) | bits(6) << 6 | bits(10) << 12;
        const bool in_memory = bits(3) == 0;

        gs::WriteRegister(prim, r.prim);
        // TEXCLUT goes before TEX0, since the palette load started by the TEX0 write may use the
        // position held here.
        gs::WriteRegister(texclut, clut_position);
        gs::WriteRegister(texa, r.texa);
        gs::WriteRegister(tex0_1, r.tex0);
        gs::WriteRegister(tex1_1, r.tex1);
        gs::WriteRegister(clamp_1, r.clamp);
        gs::WriteRegister(alpha_1, r.alpha);
        gs::WriteRegister(test_1, r.test);
        gs::WriteRegister(frame_1, r.frame);
        gs::WriteRegister(zbuf_1, r.zbuf);
        gs::WriteRegister(fba_1, r.fba);
        gs::WriteRegister(pabe, r.pabe);
        // The reference does not see the register writes, so it gets the same palette load by
        // hand.
        reference.load_clut(r.tex0, clut_position);

        // The first argument is random and is not passed to the reference, so the pixels have to
        // come out the same for both of its values.
        const gs::PixelState state = gs::MakePixelState(bits(1), in_memory);
        const gs::KernelKind kind = gs::ChooseKernel(state);
        kernels_seen |= 1 << int(kind);
        const auto kernel = gs::KernelFunction(kind);
        for (int i = 0; i < 24; ++i) {
            const std::uint32_t x = bits(7), y = bits(7);
            // Now and then the depth already stored, to meet the equal cases of the tests.
            const std::uint32_t zpsm = 0x30 | ((r.zbuf >> 24) & 0xF);
            // Reads the depth at this pixel with the width of FRAME, as the kernels do; any other
            // width would fetch the depth of a different place.
            const std::uint32_t stored =
                reference.pixel(zpsm, (r.zbuf & 0x1FF) * 32, (r.frame >> 16) & 0x3F, x, y);
            // Brings a stored depth back to the 32-bit scale of z: a Z16 value 0x1234 becomes
            // 0x12340000, which the kernel shifts down to 0x1234 again.
            const std::uint32_t scale = zpsm == 0x30 ? 0 : zpsm == 0x31 ? 8 : 16;
            const std::uint32_t z = bits(2) == 0 ? stored << scale : std::uint32_t(random());
            const std::int32_t colour[4] = {std::int32_t(bits(9)) - 40, std::int32_t(bits(9)) - 40,
                                            std::int32_t(bits(8)), std::int32_t(bits(9)) - 40};
            // u runs from about -146 to 438 and v from about -205 to 614, beyond both ends of even
            // the largest texture. Dividing by 7 and 5 gives fractions that are rarely exact in
            // binary.
            const float u = float(std::int32_t(bits(12)) - 1024) / 7.0f,
                        v = float(std::int32_t(bits(12)) - 1024) / 5.0f;
            const bool written = kernel(state, x, y, z, colour, u, v);
            // Stops at the first difference: once the memories have parted, later pixels would
            // fail as a mere consequence.
            ASSERT_EQ(written, reference.draw_pixel(r, in_memory, x, y, z, colour, u, v))
                << "trial " << trial << " pixel " << i;
        }
        // What a drawing job does: its pages count a write, so textures there are looked up again.
        for (std::uint64_t& w : gs::page_writes)
            ++w;
        // Comparing the whole memory is slow, so it is done once in a hundred trials. Trial 2999
        // is the last and is among them, so nothing goes unchecked; a mismatch began in the
        // hundred trials before it.
        if (trial % 100 == 99) {
            ASSERT_TRUE(std::memcmp(gs::memory(), reference.memory.data(), gs::memory_size) == 0)
                << "memory differs after trial " << trial;
        }
    }
    // One bit for each kernel chosen. All six must have turned up, or the comparison would pass
    // without having tried one of them.
    EXPECT_EQ(kernels_seen, 0x3Fu);
}

} // namespace
