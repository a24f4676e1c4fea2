// Primitive assembly and the rasteriser through the front doors: which pixels a point, sprite or
// triangle covers, how vertices queue, what is counted, and the primitive log.
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/raster/rasteriser.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_scenes.h"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace reg = gs_reference::reg;
using gs_reference::alpha_register;
using gs_reference::frame_register;
using gs_reference::prim_register;
using gs_reference::scissor_register;
using gs_reference::ScriptBuilder;
using gs_reference::test_register;
using gs_reference::zbuf_register;
using gs_test::Tex0;
using V = ScriptBuilder::V;

// Drives the GS with scripts of register writes and checks what comes back as frame or depth
// memory, statistics, page counters and log text. Tests queue writes in a shared builder and then
// play the script; two of them go a level lower and hand a job built by hand to the row renderer.
// Frame, counters and switches are global state, so tests that loop over a table call SetUp again
// for each row, and a row's switches and registers must be set after that call. Registers keep
// their values from one play to the next within a test.
class GsPrimitives : public ::testing::Test {
protected:
    // Table tests also call this by hand once per row. They depend on the reset leaving the frame
    // at 0, because drawn() would otherwise report the previous row's pixels. The register writes
    // below are only queued here and take effect at the next play().
    void SetUp() override {
        gs::testing::reset_gs();
        gs::testing::set_switches({});
        // A 128 x 128 PSMCT32 frame at block 0, depth (Z32) at block 0x200, nothing tested.
        b.write(reg::frame_1, frame_register(0, 2, 0x00));
        // Scissor bounds are inclusive, so 127 admits the last column and row of the 128 x 128
        // frame.
        b.write(reg::scissor_1, scissor_register(0, 127, 0, 127));
        // The register holds the depth base in pages of 32 blocks: 0x200 / 32 = 16. The same 16
        // turns up as the page index in the page counter test and as "z 16/30" in the primitive
        // log.
        b.write(reg::zbuf_1, zbuf_register(0x200 / 32, 0x30));
    }
    // Switches are process-wide, so a test that turned on no_gs or keep_depth_fog would change the
    // tests that run after it.
    void TearDown() override {
        gs::testing::set_switches({});
        gs::testing::reset_gs();
    }

    // Clearing the script makes the next play() send only what was queued since, so a test can
    // draw, look at the result and go on from the same GS state.
    void play() {
        gs_test::play(b.script);
        b.script.clear();
    }
    static std::uint32_t pixel(std::uint32_t x, std::uint32_t y) { return gs::read_pixel(0x00, 0, 2, x, y); }
    // The pixels of the frame that are not 0.
    static std::set<std::pair<std::uint32_t, std::uint32_t>> drawn() {
        // A pixel drawn with the value 0 can't be told from one left alone, so tests that use this
        // set draw with nonzero colours.
        std::set<std::pair<std::uint32_t, std::uint32_t>> set;
        for (std::uint32_t y = 0; y < 128; ++y)
            for (std::uint32_t x = 0; x < 128; ++x)
                if (pixel(x, y))
                    set.insert({x, y});
        return set;
    }
    // Every pixel of x0..x1 by y0..y1.
    static std::set<std::pair<std::uint32_t, std::uint32_t>> box(std::uint32_t x0, std::uint32_t x1,
                                                                 std::uint32_t y0, std::uint32_t y1) {
        std::set<std::pair<std::uint32_t, std::uint32_t>> set;
        for (std::uint32_t y = y0; y <= y1; ++y)
            for (std::uint32_t x = x0; x <= x1; ++x)
                set.insert({x, y});
        return set;
    }
    // A vertex at 1/16-pixel coordinates.
    void xyz(std::uint32_t x16, std::uint32_t y16, std::uint32_t r = reg::xyz2, std::uint32_t z = 0) {
        // X fills bits 0..15, Y bits 16..31 and Z bits 32..63. Nothing is masked, so an x16 above
        // 65535 would spill into Y. Pixel (100, 50) is x16 = 1600, y16 = 800.
        b.write(r, x16 | std::uint64_t(y16) << 16 | std::uint64_t(z) << 32);
    }

    ScriptBuilder b;
};

TEST_F(GsPrimitives, PointsAndSpritesCoverThePixelsTheirEdgesSay) {
    struct Row {
        const char* rule;
        std::uint32_t type, x0, y0, x1, y1; // 1/16 pixel; a point takes only the first
        std::set<std::pair<std::uint32_t, std::uint32_t>> pixels;
    };
    // The far edge is exclusive: 256 / 16 = 16, so pixel 15 is the last one. The span 8 to 24
    // covers half of pixel 0 and half of pixel 1, and the tie goes to pixel 1. In the reversed
    // row, y from 48 to 16 gives pixels 1 and 2, the same as 16 to 48.
    const Row rows[] = {
        {"a point at (100.0, 50.0) draws pixel (100, 50)", 0, 1600, 800, 0, 0, {{100, 50}}},
        {"a sprite from (0, 0) to (16.0, 16.0) covers 0..15", 6, 0, 0, 256, 256, box(0, 15, 0, 15)},
        {"a sprite from 0 to 16 (1/16 pixel) covers pixel 0", 6, 0, 0, 16, 16, {{0, 0}}},
        {"a sprite from 8 to 24 covers pixel 1 only", 6, 8, 8, 24, 24, {{1, 1}}},
        {"a sprite given right to left covers the same pixels", 6, 256, 48, 32, 16, box(2, 15, 1, 2)},
        {"a sprite with no width draws nothing", 6, 32, 0, 32, 160, {}},
    };
    for (const Row& row : rows) {
        SetUp();
        b.prim(prim_register(row.type));
        b.write(reg::rgbaq, 0x80FFFFFF);
        xyz(row.x0, row.y0);
        // A point is complete after one vertex. Sending the unused x1, y1 of a point row would
        // draw a second point at (0, 0).
        if (row.type == 6)
            xyz(row.x1, row.y1);
        play();
        EXPECT_EQ(drawn(), row.pixels) << row.rule;
    }
}

TEST_F(GsPrimitives, AReversedTexturedSpriteIsDrawnMirrored) {
    // Texel (u, v) holds u, so each pixel shows the column it sampled.
    std::vector<std::uint8_t> texels;
    for (std::uint32_t v = 0; v < 32; ++v)
        for (std::uint32_t u = 0; u < 32; ++u)
            texels.insert(texels.end(), {std::uint8_t(u), 0, 0, 0x80});
    b.upload(0x00, 0x1000, 1, 0, 0, 32, 32, texels);
    // tw and th are powers of two, so 5 means 32 texels. tfx 1 is decal, which passes the texel
    // through unchanged and lets the red byte be read back as the sampled column.
    b.write(reg::tex0_1,
            Tex0{.tbp = 0x1000, .tbw = 1, .psm = 0x00, .tw = 5, .th = 5, .tcc = 1, .tfx = 1}.value());
    b.prim(prim_register(6, false, true, false, true));
    // The first vertex is the right-hand corner with u = 0 and the second the left-hand one with u
    // = 32, so u = 32 - x: pixel 1 samples texel 31 and pixel 31 samples texel 1. Y isn't
    // reversed, so only the columns are mirrored.
    b.vertex({32, 0, 0, 0x80808080, 0, 0}).vertex({0, 32, 0, 0x80808080, 32, 32});
    play();
    // u is 32 at the left edge and falls by one texel a pixel; 32 wraps to 0.
    for (std::uint32_t x = 0; x < 32; ++x)
        EXPECT_EQ(pixel(x, 5) & 0xFF, (32 - x) & 31) << "pixel " << x;
}

TEST_F(GsPrimitives, VerticesWithoutDrawingKickDrawNothingAndStartAgain) {
    struct Row {
        const char* rule;
        std::uint32_t type;
        // At most six entries, the length of the xs and ys tables that supply the positions.
        std::vector<std::uint32_t> registers; // XYZ register of each vertex
        std::uint64_t drawn;                  // primitives drawn
    };
    // An XYZ3 or XYZF3 write still queues its vertex but draws nothing. For separate triangles and
    // sprites the completed group is then dropped, so of six triangle vertices the first three are
    // lost and the last three draw 1. A strip keeps its last two vertices instead: four vertices
    // draw 2 triangles, and with the third sent by XYZ3 only the fourth draws, using vertices 2, 3
    // and 4.
    const Row rows[] = {
        {"a triangle's third vertex by XYZ3", 3, {reg::xyz2, reg::xyz2, reg::xyz3}, 0},
        {"then the next three vertices are a new triangle",
         3,
         {reg::xyz2, reg::xyz2, reg::xyzf3, reg::xyz2, reg::xyz2, reg::xyz2},
         1},
        {"a sprite's second vertex by XYZ3", 6, {reg::xyz2, reg::xyz3}, 0},
        {"then the next two vertices are a new sprite", 6, {reg::xyz2, reg::xyz3, reg::xyz2, reg::xyzf2}, 1},
        {"a strip draws from its third vertex on", 4, {reg::xyz2, reg::xyz2, reg::xyz2, reg::xyz2}, 2},
        {"a strip vertex by XYZ3 only moves the strip on",
         4,
         {reg::xyz2, reg::xyz2, reg::xyz3, reg::xyz2},
         1},
    };
    // Vertices far enough apart that every triangle covers pixels.
    const std::uint32_t xs[] = {0, 1000, 0, 1000, 0, 1000}, ys[] = {0, 1000, 200, 1400, 1200, 1600};
    for (const Row& row : rows) {
        SetUp();
        b.prim(prim_register(row.type));
        b.write(reg::rgbaq, 0x80FFFFFF);
        for (std::size_t i = 0; i < row.registers.size(); ++i)
            xyz(xs[i], ys[i], row.registers[i]);
        play();
        const gs::Stats& s = *gs::GetStats();
        EXPECT_EQ(row.type == 6 ? s.sprites : s.triangles, row.drawn) << row.rule;
        // The primitive counter alone would not show that anything reached the frame, so the pixel
        // count must agree with it.
        EXPECT_EQ(s.pixels > 0, row.drawn > 0) << row.rule;
    }
}

TEST_F(GsPrimitives, LinesAndDegenerateTrianglesAreCountedButDrawNothing) {
    b.prim(prim_register(1));
    b.write(reg::rgbaq, 0x80FFFFFF);
    xyz(0, 0), xyz(800, 800);
    b.prim(prim_register(2));
    xyz(0, 0), xyz(800, 0), xyz(800, 800);
    b.prim(prim_register(3));
    // The area is zero, as 400 * 800 - 400 * 800 = 0. The triangle still goes into the triangle
    // count.
    xyz(0, 0), xyz(400, 400), xyz(800, 800); // on one line
    // Type 7 is not a drawable GS primitive; a single vertex is enough to raise the unsupported
    // count.
    b.prim(prim_register(7));
    xyz(0, 0);
    play();
    const gs::Stats& s = *gs::GetStats();
    EXPECT_EQ(s.lines, 5u);
    EXPECT_EQ(s.triangles, 1u);
    EXPECT_EQ(s.unsupported, 1u);
    EXPECT_EQ(s.pixels, 0u);
    EXPECT_TRUE(drawn().empty());
}

TEST_F(GsPrimitives, APixelCentreOnASharedEdgeIsDrawnByOneTriangle) {
    // Each draw adds its colour, so a pixel drawn twice shows twice the colour.
    b.write(reg::alpha_1, alpha_register(0, 2, 2, 1, 0x80));
    b.prim(prim_register(3, false, false, true));
    const std::uint32_t colour = 0x80101010;
    struct Row {
        const char* rule;
        V a, b, c, d; // triangles a-b-c and c-b-d share the edge b-c
    };
    const Row rows[] = {
        {"a vertical edge through centres", {0.5f, 0}, {8.5f, 0}, {8.5f, 16}, {16.5f, 16}},
        {"a horizontal edge through centres", {0, 0.5f}, {16, 8.5f}, {0, 8.5f}, {16, 16.5f}},
        {"a diagonal edge through centres", {0.5f, 0.5f}, {16.5f, 0.5f}, {0.5f, 16.5f}, {16.5f, 16.5f}},
        {"a steep edge", {0, 0}, {3.5f, 0.5f}, {5.5f, 16.5f}, {16, 16}},
    };
    for (const Row& row : rows) {
        SetUp();
        b.write(reg::alpha_1, alpha_register(0, 2, 2, 1, 0x80));
        b.prim(prim_register(3, false, false, true));
        // The shared edge is walked from b to c by the first triangle and from c to b by the
        // second, with both triangles wound the same way. A centre exactly on it must therefore be
        // accepted in one direction and refused in the other.
        for (V v : {row.a, row.b, row.c, row.c, row.b, row.d}) {
            v.rgba = colour;
            b.vertex(v);
        }
        play();
        // No vertex lies beyond 16.5, so 20 x 20 pixels take in both triangles. Pixels outside
        // them stay 0, which is why the check is "at most 0x10" and not equality.
        for (std::uint32_t y = 0; y < 20; ++y)
            for (std::uint32_t x = 0; x < 20; ++x)
                ASSERT_LE(pixel(x, y) & 0xFF, 0x10u)
                    << row.rule << ": pixel " << x << ", " << y << " drawn twice";
        EXPECT_FALSE(drawn().empty()) << row.rule;
    }
}

TEST_F(GsPrimitives, FlatTrianglesTakeTheColourOfTheCompletingVertex) {
    for (bool clockwise : {false, true}) {
        SetUp();
        b.prim(prim_register(3));
        const V first{0, 0, 0, 0x80FF0000}, second{40, 0, 0, 0x8000FF00}, third{0, 40, 0, 0x800000FF};
        // Swapping the last two vertices turns the winding round and also changes which vertex
        // completes the triangle. Setup that reorders vertices by winding must still take the
        // colour of the one sent last: third normally, second when swapped.
        b.triangle(first, clockwise ? third : second, clockwise ? second : third);
        play();
        const std::uint32_t expected = clockwise ? 0x8000FF00 : 0x800000FF;
        for (auto [x, y] : drawn())
            ASSERT_EQ(pixel(x, y), expected) << (clockwise ? "clockwise" : "counter-clockwise");
        EXPECT_GT(drawn().size(), 500u);
    }
}

TEST_F(GsPrimitives, StqWithQZeroSamplesTexelZero) {
    std::vector<std::uint8_t> texels(16 * 16 * 4, 0x11);
    // Only texel 0 differs: its red byte is 0x77 and its alpha 0x80, while green and blue stay
    // 0x11. Read as a little-endian word that is 0x80111177, the value expected below.
    texels[0] = 0x77, texels[3] = 0x80;
    b.upload(0x00, 0x1000, 1, 0, 0, 16, 16, texels);
    b.write(reg::tex0_1,
            Tex0{.tbp = 0x1000, .tbw = 1, .psm = 0x00, .tw = 4, .th = 4, .tcc = 1, .tfx = 1}.value());
    b.prim(prim_register(3, true, true, false, false));
    // The last number of each vertex is Q. S and T differ between vertices, so the constant result
    // shows that S / Q and T / Q with Q = 0 end at texel 0 whatever S and T are.
    b.triangle({0, 0, 0, 0x80808080, 0, 0, 0.3f, 0.6f, 0}, {40, 0, 0, 0x80808080, 0, 0, 0.9f, 0.1f, 0},
               {0, 40, 0, 0x80808080, 0, 0, 0.5f, 0.5f, 0});
    b.prim(prim_register(6, false, true, false, false));
    b.vertex({50, 50, 0, 0x80808080, 0, 0, 0.7f, 0.7f, 0})
        .vertex({60, 60, 0, 0x80808080, 0, 0, 0.2f, 0.9f, 0});
    play();
    for (auto [x, y] : drawn())
        ASSERT_EQ(pixel(x, y), 0x80111177u) << x << ", " << y;
    // The triangle's long edge keeps no centres, which leaves 40 * 39 / 2 = 780 pixels, and the
    // sprite adds 10 * 10 = 100. A bound of 800 is passed only when both were drawn.
    EXPECT_GT(drawn().size(), 800u);
}

TEST_F(GsPrimitives, ARowIsEmptyWhereAnEdgeIsNegativeAndDoesNotRise) {
    struct Row {
        const char* rule;
        std::int64_t value, dx;
        std::uint64_t pixels;
    };
    // The row has 8 pixels, x = 0..7, and an edge value of 0 counts as inside. -20 + 16x first
    // reaches 0 or more at x = 2, giving pixels 2..7, which is 6. 40 - 16x is 8 at x = 2 and -8 at
    // x = 3, giving pixels 0..2, which is 3.
    const Row rows[] = {
        {"negative with a step of 0", -1, 0, 0},
        {"negative with a falling step", -1, -16, 0},
        {"negative with a rising step: from the first pixel where it reaches 0", -20, 16, 6},
        {"positive with a falling step: up to the last pixel where it is 0", 40, -16, 3},
    };
    for (const Row& row : rows) {
        SetUp();
        // MakePixelState is given no registers and works from the current GS state, so SetUp's
        // queued writes have to be played first.
        play();
        gs::Job job;
        job.kind = gs::job_triangle;
        job.state = gs::MakePixelState(true, false);
        job.x0 = 0, job.x1 = 7, job.y0 = 0, job.y1 = 0;
        job.edges[0] = {row.value, row.dx, 0};
        // Zero everywhere keeps the other two edges satisfied, so edge 0 alone decides the count.
        job.edges[1] = job.edges[2] = {0, 0, 0};
        job.inverse_area = 1.0;
        EXPECT_EQ(gs::RenderRows(job, 0, 0), row.pixels) << row.rule;
    }
}

TEST_F(GsPrimitives, DepthIsClampedToItsThirtyTwoBits) {
    struct Row {
        const char* rule;
        std::uint32_t z0, z2;
        std::uint32_t depth;
    };
    // Vertex 0 weighs 2 at the pixel: z = z2 + 2 (z0 - z2) lies outside the vertices' range.
    const Row rows[] = {
        {"above 4294967295", 0xFFFFFFFF, 0, 0xFFFFFFFF},
        {"below 0", 0, 0xFFFFFFFF, 0},
        {"inside", 3000, 1000, 5000},
    };
    for (const Row& row : rows) {
        SetUp();
        // Depth test on with the "always" comparison, so the depth is written whatever the buffer
        // held.
        b.write(reg::test_1, test_register(0, 0, 0, 0, 0, 0, 1, 1));
        play();
        gs::Job job;
        job.kind = gs::job_triangle;
        job.state = gs::MakePixelState(true, false);
        // With an inverse area of 1 the edge value is the weight itself. Vertex 0 weighs 2 and
        // vertex 1 weighs 0, so only z0 and z2 matter: 1000 + 2 * (3000 - 1000) = 5000. The first
        // row reaches 8589934590 and the second -4294967295, both outside 32 bits.
        job.edges[0] = {2, 0, 0};
        job.edges[1] = job.edges[2] = {0, 0, 0};
        job.inverse_area = 1.0;
        job.vertices[0].z = row.z0;
        job.vertices[2].z = row.z2;
        ASSERT_EQ(gs::RenderRows(job, 0, 0), 1u) << row.rule;
        EXPECT_EQ(gs::read_pixel(0x30, 0x200, 2, 0, 0), row.depth) << row.rule;
    }
}

TEST_F(GsPrimitives, SkippedSpritesAndQorNogsDrawNothing) {
    struct Row {
        const char* rule;
        gs::Switches switches;
        std::uint32_t psm;
        std::uint64_t prim, test;
        bool drawn;
    };
    const std::uint64_t textured_blended = prim_register(6, false, true, true);
    // Alpha test on, comparison "never", and on failure write the frame only. Every pixel fails,
    // yet its colour would still be written unless the sprite is skipped.
    const std::uint64_t fb_only_never = test_register(1, 0, 0, 1, 0, 0, 0, 0);
    const Row rows[] = {
        {"a textured, blended PSMT8H sprite", {}, 0x1B, textured_blended, 0, false},
        {"the same with QOR_KEEP_DEPTH_FOG", {.keep_depth_fog = true}, 0x1B, textured_blended, 0, true},
        {"a PSMT8H sprite without blending", {}, 0x1B, prim_register(6, false, true), 0, true},
        {"a depth texture failing every alpha test into the frame only",
         {},
         0x31,
         prim_register(6, false, true),
         fb_only_never,
         false},
        {"the same with QOR_KEEP_DEPTH_FOG",
         {.keep_depth_fog = true},
         0x31,
         prim_register(6, false, true),
         fb_only_never,
         true},
        {"anything with QOR_NOGS", {.no_gs = true}, 0x00, prim_register(6), 0, false},
    };
    for (const Row& row : rows) {
        SetUp();
        // Must follow SetUp, which puts the switches back to their defaults.
        gs::testing::set_switches(row.switches);
        // Uploaded as 32-bit texels but sampled in the row's own format. Only counts are checked
        // here, not colours, so what the texels decode to doesn't matter.
        b.upload(0x00, 0x1000, 1, 0, 0, 16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x90));
        b.write(reg::tex0_1,
                Tex0{.tbp = 0x1000, .tbw = 1, .psm = row.psm, .tw = 4, .th = 4, .tcc = 1}.value());
        b.write(reg::test_1, row.test);
        b.prim(row.prim);
        b.sprite(0, 0, 8, 8, 0x80808080).sprite(8, 8, 16, 16, 0x80808080);
        play();
        EXPECT_EQ(gs::GetStats()->pixels > 0, row.drawn) << row.rule;
        // Sprites are counted whether or not they are skipped or switched off; only the pixel
        // count tells the rows apart.
        EXPECT_EQ(gs::GetStats()->sprites, 2u) << row.rule;
        EXPECT_EQ(gs::GetStats()->skipped_psmt8h_sprites, row.psm == 0x1B && !row.drawn ? 1u : 0u)
            << row.rule;
    }
    SetUp();
    gs::testing::set_switches({.no_gs = true});
    b.prim(prim_register(3));
    b.triangle({0, 0, 0, 0x80FFFFFF}, {50, 0, 0, 0x80FFFFFF}, {0, 50, 0, 0x80FFFFFF});
    play();
    EXPECT_TRUE(drawn().empty()) << "a triangle with QOR_NOGS";
}

TEST_F(GsPrimitives, DrawingCountsPixelsAndThePagesItWrites) {
    struct Row {
        const char* rule;
        std::uint64_t test, zbuf;
        std::uint64_t depth_page_writes;
    };
    const Row rows[] = {
        {"the frame's pages only without ZTE", 0, zbuf_register(0x200 / 32, 0x30), 0},
        {"and the depth pages with ZTE", test_register(0, 0, 0, 0, 0, 0, 1, 1),
         zbuf_register(0x200 / 32, 0x30), 1},
        {"but not with ZMSK", test_register(0, 0, 0, 0, 0, 0, 1, 1), zbuf_register(0x200 / 32, 0x30, true),
         0},
    };
    for (const Row& row : rows) {
        SetUp();
        b.write(reg::test_1, row.test);
        b.write(reg::zbuf_1, row.zbuf);
        play();
        // Taken after the row's registers are played and just before the sprite, so the
        // differences below belong to that one draw. The third entry is page 16, the first page of
        // the depth buffer.
        const std::uint64_t before[3] = {gs::page_writes[0], gs::page_writes[1], gs::page_writes[16]};
        // 64 x 32 pixels: page 0 of the 128-wide frame, and page 16 of the depth buffer.
        b.prim(prim_register(6, false, false, false));
        // A 32-bit page is 64 x 32 pixels, so this sprite fills page 0 exactly. Page 1 starts at x
        // = 64, and one column too many would show up as a write there.
        b.sprite(0, 0, 64, 32, 0x80FFFFFF, 5);
        play();
        EXPECT_EQ(gs::page_writes[0] - before[0], 1u) << row.rule;
        EXPECT_EQ(gs::page_writes[1] - before[1], 0u) << row.rule;
        EXPECT_EQ(gs::page_writes[16] - before[2], row.depth_page_writes) << row.rule;
        EXPECT_EQ(gs::page_pixels[0], 64u * 32) << row.rule;
    }
    SetUp();
    b.upload(0x00, 0x1000, 1, 0, 0, 16, 16, gs_test::random_bytes(16 * 16 * 4, 5));
    b.write(reg::tex0_1, Tex0{.tbp = 0x1000, .tbw = 1, .psm = 0x00, .tw = 4, .th = 4, .tcc = 1}.value());
    // Comparison "never" with the "keep" failure mode: pixels are shaded but neither colour nor
    // depth is written.
    b.write(reg::test_1, test_register(1, 0, 0, 0, 0, 0, 0, 0)); // every pixel fails
    b.prim(prim_register(6, false, true));
    b.sprite(0, 0, 10, 10, 0x80808080);
    b.write(reg::test_1, 0);
    b.prim(prim_register(6, false, true));
    b.sprite(0, 0, 10, 10, 0x80808080);
    b.prim(prim_register(0));
    xyz(0, 0);
    play();
    const gs::Stats& s = *gs::GetStats();
    EXPECT_EQ(s.sprites, 2u);
    EXPECT_EQ(s.points, 1u);
    // Shaded pixels are 100 from the failing sprite, 100 from the passing one and 1 from the
    // point. Written pixels leave out the failing sprite: 100 + 1. Textured pixels count just the
    // 100 that were both textured and written.
    EXPECT_EQ(s.shaded_pixels, 201u);
    EXPECT_EQ(s.pixels, 101u);
    EXPECT_EQ(s.textured_pixels, 100u);
    EXPECT_GT(s.setup_time, 0u);
}

TEST_F(GsPrimitives, TheCachedStateLooksTheTextureUpAgainOnlyWhenItChanged) {
    b.upload(0x00, 0x1000, 1, 0, 0, 16, 16, gs_test::random_bytes(16 * 16 * 4, 5));
    b.write(reg::tex0_1, Tex0{.tbp = 0x1000, .tbw = 1, .psm = 0x00, .tw = 4, .th = 4, .tcc = 1}.value());
    b.prim(prim_register(6, false, true));
    for (int i = 0; i < 10; ++i)
        b.sprite(float(i), 0, float(i + 4), 4, 0x80808080);
    play();
    EXPECT_EQ(gs::GetStats()->texture_decodes, 1u);
    // Overwrites a corner of the texture's memory without touching TEX0, so the second decode has
    // to come from noticing the changed memory and not from a register write.
    b.upload(0x00, 0x1000, 1, 0, 0, 4, 4, gs_test::random_bytes(4 * 4 * 4, 6));
    b.sprite(0, 10, 16, 26, 0x80808080);
    play();
    EXPECT_EQ(gs::GetStats()->texture_decodes, 2u);
    // 0x80 in a vertex colour stands for a factor of 1, so the sprite's first pixel must equal the
    // newly uploaded texel 0.
    EXPECT_EQ(pixel(0, 10), gs::read_pixel(0x00, 0x1000, 1, 0, 0));
}

TEST_F(GsPrimitives, ThePrimitiveLogNamesEachDrawnPrimitive) {
    gs::SetPrimLog(true);
    // The offset is in 1/16 pixel: 8 pixels in X and none in Y. Logged positions have it
    // subtracted, so the sprite at x 8..12 appears as 0..3 and the undrawn vertex at (9, 10) as
    // 1,10.
    b.write(reg::xyoffset_1, 16 * 8);
    // Depth comparison 2 is "greater or equal". The sprite's 7 passes over the cleared buffer; the
    // triangle's 0 passes there too but fails on the sprite's 8 pixels, hence 66 - 8 = 58.
    b.write(reg::test_1, test_register(0, 0, 0, 0, 0, 0, 1, 2));
    // Packed two bits at a time, 0, 1, 0, 1 gives 4 + 64 = 0x44, the "alpha 44" of the log lines.
    b.write(reg::alpha_1, alpha_register(0, 1, 0, 1));
    b.prim(prim_register(6, false, false, true));
    b.sprite(8, 8, 12, 10, 0x80FFFFFF, 7);
    b.prim(prim_register(3, true));
    b.triangle({8, 8, 0, 0x80FFFFFF}, {20, 8, 0, 0x80FFFFFF}, {8, 20, 0, 0x80FFFFFF});
    // Moves the scissor clear of the triangle, so the same vertices are logged as "offtri" with 0
    // pixels.
    b.write(reg::scissor_1, scissor_register(100, 127, 100, 127));
    b.triangle({8, 8, 0, 0x80FFFFFF}, {20, 8, 0, 0x80FFFFFF}, {8, 20, 0, 0x80FFFFFF});
    b.vertex({9, 10, 0x1234, 0x80FFFFFF}, reg::xyz3);
    play();
    // 4 x 2 sprite pixels; 66 triangle pixels (its long edge keeps no centre), 8 of them behind the sprite.
    EXPECT_EQ(
        gs::PrimLogText(),
        "sprite 0,8-3,9 fb 0/00 msk 00000000 z 16/30 zte1 ztst2 zmsk0 tex0 0/00 1x1 tfx0 tcc0 abe1 alpha 44 "
        "ate0 atst0 aref0 afail0 date0 datm0 fba0 px 8\n"
        "tri 0,8-12,20 fb 0/00 msk 00000000 z 16/30 zte1 ztst2 zmsk0 tex0 0/00 1x1 tfx0 tcc0 abe0 alpha 44 "
        "ate0 atst0 aref0 afail0 date0 datm0 fba0 px 58\n"
        "offtri 0,8-12,20 fb 0/00 msk 00000000 z 16/30 zte1 ztst2 zmsk0 tex0 0/00 1x1 tfx0 tcc0 abe0 alpha "
        "44 ate0 atst0 aref0 afail0 date0 datm0 fba0 px 0\n"
        "adc prim 3 fb 0 1,10 z 00001234\n");
}

TEST_F(GsPrimitives, ThePrimitiveLogStopsGrowingAtItsCap) {
    gs::SetPrimLog(true);
    b.prim(prim_register(0));
    // Passing 2000000 characters with 15000 points needs lines averaging over 133 characters, so a
    // shorter log format would need more points. The positions repeat after 10000 points and stay
    // inside the scissor.
    for (int i = 0; i < 15000; ++i)
        xyz(16 * (i % 100), 16 * (i / 100 % 100));
    play();
    const std::size_t full = gs::PrimLogText().size();
    EXPECT_GT(full, 2000000u);
    // The line that crosses the cap is kept whole, so the text may end a little beyond it, by less
    // than 300 characters.
    EXPECT_LT(full, 2000000u + 300);
    // A drawn point and an undrawn vertex make different kinds of log line, and both must respect
    // the cap.
    xyz(0, 0);
    xyz(0, 0, reg::xyz3);
    play();
    EXPECT_EQ(gs::PrimLogText().size(), full) << "the log grew while still on";
    // Switching the log off must keep the collected text readable as well as stop new lines.
    gs::SetPrimLog(false);
    xyz(0, 0);
    play();
    EXPECT_EQ(gs::PrimLogText().size(), full);
}

} // namespace
