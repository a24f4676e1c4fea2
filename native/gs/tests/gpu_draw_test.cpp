// GPU draw set-up from the GS registers: the blend mapping, the draw state tables and batching.
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/presenter_fixture.h"
#include "native/gs/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

namespace {

// ---- The blend mapping, evaluated as the GL blender does on an 8-bit target

struct Sample {
    // One channel's inputs on the GS scale: colours run from 0 to 255, and an alpha or FIX of 128
    // stands for 1.0.
    double cs, cd, as, ad, fix;
};

// Turns a GL blend factor into a number. `k` is the alpha of the shader's second output, already
// divided by 128, while `ad` is still on the GS scale and is divided here. A factor outside the
// six listed fails the test and counts as 0, so a new factor in the mapping has to be added here
// too.
double factor_of(GLenum f, double k, double ad) {
    switch (f) {
    case GL_ONE:
        return 1;
    case GL_ZERO:
        return 0;
    case GL_SRC1_ALPHA:
        return k;
    case GL_ONE_MINUS_SRC1_ALPHA:
        return 1 - k;
    case GL_DST_ALPHA:
        return ad / 128;
    case GL_ONE_MINUS_DST_ALPHA:
        return 1 - ad / 128;
    default:
        ADD_FAILURE() << "factor " << f;
        return 0;
    }
}

// What the shader and the blender make of one channel.
double gl_result(const gpu::BlendMapping& m, const Sample& p) {
    // `k` is As for `c` 0 and FIX for `c` 2. Any other `c` gives 1.0, so a blend by Ad must take
    // its coefficient from the destination alpha factors instead.
    const double k = m.c == 0 ? p.as / 128 : m.c == 2 ? p.fix / 128 : 1.0;
    // The shader's scale for Cs. In the reverse rows it is `k` alone, otherwise `y` and `z` shape
    // it: `y` 1 with `z` 0 gives Cs x C, and `y` 1 with `z` 1 gives Cs x (1 + C).
    const double sc = m.reverse ? k : m.y * k + m.z;
    // Fixed-point targets clamp the source before blending.
    const double src = std::clamp(p.cs * sc, 0.0, 255.0) * factor_of(m.src, k, p.ad);
    // Cd reaches the blender unscaled, so what multiplies it has to come from the factor.
    const double dst = p.cd * factor_of(m.dst, k, p.ad);
    // GL_FUNC_SUBTRACT is source minus destination. Whatever is neither ADD nor SUBTRACT is
    // computed as the reverse, destination minus source.
    const double out = m.op == GL_FUNC_ADD ? src + dst : m.op == GL_FUNC_SUBTRACT ? src - dst : dst - src;
    return std::clamp(out, 0.0, 255.0);
}

// The reference result, (A - B) x C / 128 + D, clamped once at the end. A, B, C and D are two-bit
// fields from bit 0 upwards. ALPHA 0x44 picks Cs, Cd, As, Cd: with Cs 200, Cd 40 and As 64 that is
// 160 x 64 / 128 + 40 = 120. `gl_result` reaches the same 120 as 200 x 0.5 + 40 x 0.5.
double gs_result(std::uint32_t alpha, const Sample& p) {
    // Selectors 2 and 3 both read 0 here, and both read FIX in `c` below, so all 256 encodings
    // have a defined result.
    const double abd[] = {p.cs, p.cd, 0, 0};
    const double c[] = {p.as, p.ad, p.fix, p.fix};
    const double v =
        (abd[alpha & 3] - abd[(alpha >> 2) & 3]) * c[(alpha >> 4) & 3] / 128 + abd[(alpha >> 6) & 3];
    return std::clamp(v, 0.0, 255.0);
}

// Walks the whole low byte of ALPHA and compares the two models, so a wrong row in the mapping
// shows up with its encoding and its sample.
TEST(GpuBlend, EveryEncodingNotCountedGivesTheGsFormula) {
    // The samples cover zero, full colour, both orders of Cs and Cd so that A - B changes sign,
    // and coefficients of exactly 128 as well as just beside 0 and 128.
    const Sample samples[] = {{0, 0, 0, 0, 0},        {200, 40, 64, 128, 32},    {40, 200, 128, 0, 128},
                              {100, 100, 1, 127, 96}, {255, 255, 128, 128, 128}, {17, 230, 90, 45, 5}};
    int approximated = 0;
    for (std::uint32_t alpha = 0; alpha < 256; ++alpha) {
        const gpu::BlendMapping m = gpu::MapBlend(alpha);
        // A mapping that declares itself approximate may differ from the formula, so it is counted
        // and not compared.
        if (m.approximated) {
            ++approximated;
            continue;
        }
        for (const Sample& p : samples) {
            EXPECT_NEAR(gl_result(m, p), gs_result(alpha, p), 1e-6)
                << "ALPHA 0x" << std::hex << alpha << std::dec << " Cs " << p.cs << " Cd " << p.cd << " As "
                << p.as << " Ad " << p.ad;
        }
    }
    // The cases below expect some encodings to be flagged, so a count of 0 would mean the flag is
    // no longer set.
    EXPECT_GT(approximated, 0);
}

// The mapping expected for one ALPHA value. The factors are compared literally, where the test
// above accepts whatever gives the same numbers.
struct NamedBlend {
    std::uint32_t alpha;
    GLenum src, dst, op;
    bool approximated;
};

// Pins the exact factors and the flag. For the approximated rows this is the check on what they
// fall back to, because the formula test skips them.
TEST(GpuBlend, NamedCasesAndTheFixedReverseRow) {
    const NamedBlend cases[] = {
        // Cs, Cd, As, Cd: translucency.
        {0x44, GL_ONE, GL_ONE_MINUS_SRC1_ALPHA, GL_FUNC_ADD, false},
        // Cd, Cs, FIX, Cs.
        {0x21, GL_ONE, GL_SRC1_ALPHA, GL_FUNC_ADD, false},
        // Cs, 0, FIX, Cd: additive.
        {0x68, GL_ONE, GL_ONE, GL_FUNC_ADD, false},
        // Cd, 0, As, Cd: counted.
        {0x49, GL_ONE, GL_ONE, GL_FUNC_ADD, true},
        // Cd, Cs, C, Cd: the reverse row keeps + Cd by ONE and counts them.
        {0x41, GL_ONE, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, true},
        {0x51, GL_DST_ALPHA, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, true},
        {0x61, GL_ONE, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, true},
        {0x71, GL_ONE, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, true},
        // Cs, Cd, C, Cs: right until Cs x (1 + C) passes 255, which the blender clamps first.
        {0x04, GL_ONE, GL_SRC1_ALPHA, GL_FUNC_SUBTRACT, true},
        {0x24, GL_ONE, GL_SRC1_ALPHA, GL_FUNC_SUBTRACT, true},
    };
    for (const NamedBlend& c : cases) {
        const gpu::BlendMapping m = gpu::MapBlend(c.alpha);
        EXPECT_EQ(m.src, c.src) << std::hex << c.alpha;
        EXPECT_EQ(m.dst, c.dst) << std::hex << c.alpha;
        EXPECT_EQ(m.op, c.op) << std::hex << c.alpha;
        EXPECT_EQ(m.approximated, c.approximated) << std::hex << c.alpha;
    }
}

} // namespace

namespace {

using gs_test::PresenterThread;

// Fixture for tests that need a live GL context. The GPU state belongs to the `gpu` namespace and
// not to this object, so it is reset on both sides of a test.
class GpuDraw : public ::testing::Test {
protected:
    void SetUp() override { gpu::testing::reset(); }
    // The GPU state is reset while the presenter is still open, and the presenter closes
    // afterwards. Tests that never start one leave the pointer null.
    void TearDown() override {
        gpu::testing::reset();
        if (presenter)
            presenter->close();
    }
    // A failed ASSERT returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to end the test as well. The presenter has to be up before the GPU
    // is enabled.
    void start(std::int32_t scale = 1) {
        presenter = std::make_unique<PresenterThread>(64, 64);
        ASSERT_TRUE(presenter->started()) << presenter->error();
        gpu::SetScale(scale);
        gpu::SetEnabled(true);
        ASSERT_TRUE(gpu::Enabled()) << gpu::FailureReason();
    }
    std::unique_ptr<PresenterThread> presenter;
};

// FRAME at page 0, width 64, CT32; the scissor over 64 x 64.
gpu::DrawRegs plain_regs() {
    // The registers not set below stay 0, which means no blending, no tests and no write mask. The
    // frame width counts in units of 64 pixels, so 1 is 64. The scissor's right and bottom edges
    // are inclusive, hence 63 for 64 pixels.
    gpu::DrawRegs regs{};
    regs.values[1] = std::uint64_t(1) << 16;
    regs.values[8] = (std::uint64_t(63) << 16) | (std::uint64_t(63) << 48);
    return regs;
}

// Fields of the TEST register. `atst_never` is 0 and adds no bits; it is there so that a case can
// say which alpha test it means.
constexpr std::uint64_t ate = 1, atst_never = 0 << 1, zte = 1 << 16;
constexpr std::uint64_t afail(std::uint64_t mode) {
    return mode << 12;
}
constexpr std::uint64_t ztst(std::uint64_t mode) {
    return mode << 17;
}
// Bit 32 of ZBUF, which turns depth writes off.
constexpr std::uint64_t zmsk = std::uint64_t(1) << 32;

// One row of the table: register fields going in, and the draw state that `SetupDraw` must make of
// them.
struct StateCase {
    // Becomes the last part of the test's name, so it must be unique and made of characters gtest
    // accepts there.
    std::string name;
    std::uint64_t test, zbuf, frame_psm, fbmsk;
    bool depth;
    bool depth_write;
    // 0 when one pass is enough, otherwise the number of the AFAIL mode that the failing pixels
    // still need.
    std::int32_t second_pass;
    std::uint32_t selection;
    // One bit per channel, red lowest: 0b1101 keeps green from being written, and 7 keeps alpha.
    std::uint32_t write_mask;
    std::string note; // the not-rendered name it tallies, if any
};

class GpuDrawStates : public GpuDraw, public ::testing::WithParamInterface<StateCase> {};

TEST_P(GpuDrawStates, RegistersGiveTheirState) {
    ASSERT_NO_FATAL_FAILURE(start());
    const StateCase& c = GetParam();
    gpu::DrawRegs regs = plain_regs();
    // The pixel format and the mask are ORed onto the FRAME word that already carries the width,
    // without which nothing would be drawn.
    regs.values[1] |= (c.frame_psm << 24) | (c.fbmsk << 32);
    regs.values[2] = c.zbuf;
    regs.values[3] = c.test;
    gpu::DrawState s;
    ASSERT_TRUE(gpu::SetupDraw(regs, {}, true, s));
    EXPECT_EQ(s.depth != nullptr, c.depth);
    EXPECT_EQ(s.depth_write, c.depth_write);
    EXPECT_EQ(s.second_pass, c.second_pass);
    EXPECT_EQ(s.constants.atest[3], c.selection);
    EXPECT_EQ(s.write_mask, c.write_mask);
    // Reading the statistics also empties the tallies, so the text is fetched once and searched
    // afterwards.
    const std::string stats = gpu::StatsText();
    if (c.note.empty())
        EXPECT_EQ(stats.find("not rendered"), std::string::npos) << stats;
    else
        EXPECT_NE(stats.find("not rendered: " + c.note + " x1"), std::string::npos) << stats;
}

// FB_ONLY needs a second pass only when depth is written: otherwise failing and passing pixels
// write the same thing. A depth test of ALWAYS with writes masked has no effect, so no depth
// buffer is bound. A mask is exact when it covers a whole channel: 0xFF00 is all of green in CT32,
// and 0x3E0 is bits 5 to 9, all of green in a 16-bit pixel. A mask over part of a channel leaves
// all four writable and is tallied.
INSTANTIATE_TEST_SUITE_P(
    Tables, GpuDrawStates,
    ::testing::Values(
        StateCase{"AfailKeep", ate | atst_never | afail(0), 0, 0, 0, false, false, 0, 1, 15, ""},
        StateCase{"FbOnlyWithoutDepthWrites", ate | afail(1), 0, 0, 0, false, false, 0, 0, 15, ""},
        StateCase{"FbOnlyWithDepthWrites", ate | afail(1) | zte | ztst(2), 0, 0, 0, true, true, 1, 0, 15, ""},
        StateCase{"ZbOnly", ate | afail(2) | zte | ztst(3), 0, 0, 0, true, true, 2, 0, 15, ""},
        StateCase{"RgbOnly", ate | afail(3), 0, 0, 0, false, false, 3, 0, 15, ""},
        StateCase{"AlwaysWithoutWritesBindsNoDepth", zte | ztst(1), zmsk, 0, 0, false, false, 0, 0, 15, ""},
        StateCase{"WholeByteMask", 0, 0, 0, 0x0000FF00, false, false, 0, 0, 0b1101, ""},
        StateCase{"PartialByteMask", 0, 0, 0, 0x00000F00, false, false, 0, 0, 15, "partial FBMSK"},
        StateCase{"Whole16BitChannel", 0, 0, 0x02, 0x000003E0, false, false, 0, 0, 0b1101, ""},
        StateCase{"Partial16BitChannel", 0, 0, 0x02, 0x00000001, false, false, 0, 0, 15, "partial FBMSK"},
        StateCase{"Ct24KeepsAlpha", 0, 0, 0x01, 0, false, false, 0, 0, 7, ""},
        StateCase{"Date", std::uint64_t(1) << 14, 0, 0, 0, false, false, 0, 0, 15, "DATE"}),
    [](const auto& info) { return info.param.name; });

// A frame width of 0 makes `SetupDraw` refuse the draw, and the same registers with a width are
// then accepted.
TEST_F(GpuDraw, NoFrameWidthDrawsNothingAndTheScissorScales) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    gpu::DrawRegs regs = plain_regs();
    gpu::DrawState s;
    regs.values[1] = 0;
    EXPECT_FALSE(gpu::SetupDraw(regs, {}, true, s));
    regs = plain_regs();
    // Inclusive x 2 to 9 and y 4 to 20. At scale 3 the start becomes 2 x 3 = 6 and 4 x 3 = 12, and
    // the exclusive end (9 + 1) x 3 = 30 and (20 + 1) x 3 = 63.
    regs.values[8] = 2 | (std::uint64_t(9) << 16) | (std::uint64_t(4) << 32) | (std::uint64_t(20) << 48);
    ASSERT_TRUE(gpu::SetupDraw(regs, {}, false, s));
    EXPECT_EQ(std::vector<std::int32_t>(s.scissor, s.scissor + 4),
              (std::vector<std::int32_t>{6, 12, 30, 63}));
    EXPECT_EQ(s.constants.target[3], 0.0f) << "triangles sample at pixel centres";
    // The third argument tells sprites (true) from triangles (false), and here it moves the
    // sampling offset from 0 to 0.5.
    ASSERT_TRUE(gpu::SetupDraw(regs, {}, true, s));
    EXPECT_EQ(s.constants.target[3], 0.5f);
}

TEST_F(GpuDraw, PabeIsTalliedOnlyWithBlending) {
    ASSERT_NO_FATAL_FAILURE(start());
    gpu::DrawRegs regs = plain_regs();
    regs.values[11] = 1; // PABE
    gpu::DrawState s;
    ASSERT_TRUE(gpu::SetupDraw(regs, {}, true, s));
    EXPECT_EQ(gpu::StatsText().find("PABE"), std::string::npos) << "no blending, nothing left out";
    // Bit 6 switches blending on, and from then on the ignored PABE would change the picture, so
    // it is tallied.
    regs.values[0] = 1 << 6;
    ASSERT_TRUE(gpu::SetupDraw(regs, {}, true, s));
    EXPECT_NE(gpu::StatsText().find("; not rendered: PABE x1"), std::string::npos);
}

// An untextured red vertex. Its alpha of 128 is the GS's 1.0, which reads back from a target as
// 0xFF.
gpu::DrawVertex corner(float x, float y) {
    gpu::DrawVertex v{};
    v.x = x, v.y = y, v.r = 255, v.a = 128, v.q = 1;
    return v;
}

// `batches` counts what has been drawn and `pending_vertices` what is still queued, so a batch
// appears in the first number once something forces it out.
TEST_F(GpuDraw, BatchesSplitWhereTheStateOrRoomEnds) {
    ASSERT_NO_FATAL_FAILURE(start());
    const gpu::DrawRegs regs = plain_regs();
    // A sprite is queued as two triangles, six vertices, so two of them make the 12 expected
    // below.
    gpu::DrawSprite(regs, {}, corner(0, 0), corner(4, 4));
    gpu::DrawSprite(regs, {}, corner(8, 0), corner(12, 4));
    EXPECT_EQ(gpu::testing::pending_vertices(), 12u) << "equal state shares a batch";
    const gpu::DrawVertex tri[3] = {corner(0, 0), corner(4, 0), corner(0, 4)};
    gpu::DrawTriangle(regs, {}, tri);
    EXPECT_EQ(gpu::testing::batches(), 1u) << "a triangle after sprites of equal state starts a batch";
    gpu::DrawRegs other = regs;
    other.values[3] = ate | (5 << 1) | (7 << 4); // a changed constant
    gpu::DrawTriangle(other, {}, tri);
    EXPECT_EQ(gpu::testing::batches(), 2u);
    gpu::Flush();

    gpu::DrawState s;
    ASSERT_TRUE(gpu::SetupDraw(regs, {}, true, s));
    // So many vertices that the six of another sprite no longer fit in the same batch.
    std::vector<gpu::Vertex> many(65535, gpu::Vertex{1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0});
    gpu::Queue(s, many.data(), many.size());
    // Taken after `Queue`, so that a batch drawn by that call itself is not mistaken for the one
    // the sprite forces out.
    const std::uint64_t before = gpu::testing::batches();
    gpu::DrawSprite(regs, {}, corner(0, 0), corner(4, 4));
    EXPECT_EQ(gpu::testing::batches(), before + 1) << "the full batch is drawn first";
    EXPECT_EQ(gpu::testing::pending_vertices(), 6u);
    // Two sprites and two triangles above, and one sprite after the direct queueing.
    EXPECT_EQ(gpu::testing::primitives(), 5u) << "the vertices queued directly are no primitive";
}

// Pixels that fail the alpha test are drawn in a second pass over the whole batch, so primitives
// may share a batch only while they do not overlap.
TEST_F(GpuDraw, TwoPassBatchesFlushBeforeAnOverlap) {
    ASSERT_NO_FATAL_FAILURE(start());
    gpu::DrawRegs regs = plain_regs();
    // GEQUAL against 64 with RGB_ONLY on failure, a combination that needs the second pass.
    regs.values[3] = ate | (5 << 1) | (64 << 4) | afail(3);
    gpu::DrawSprite(regs, {}, corner(0, 0), corner(4, 4));
    gpu::DrawSprite(regs, {}, corner(8, 0), corner(12, 4));
    EXPECT_EQ(gpu::testing::batches(), 0u) << "apart: one batch";
    // The batch's box is (0,0) to (12,4) by now, and this sprite from (2,2) to (6,6) reaches into
    // it. The two earlier sprites go out as one batch and this one waits alone.
    gpu::DrawSprite(regs, {}, corner(2, 2), corner(6, 6));
    EXPECT_EQ(gpu::testing::batches(), 1u) << "meeting the batch's box";
    EXPECT_EQ(gpu::testing::pending_vertices(), 6u);
}

// Flat sprites at fractional corners, drawn at scales 2 and 3, give n x n blocks of the scale-1 picture.
TEST_F(GpuDraw, LargerScalesGiveBlocksOfTheScaleOnePicture) {
    // Draws the same three sprites from a fresh GPU state and returns the target's pixels. The
    // presenter is kept between calls, while scale and enabling are set again after the reset.
    auto draw_at = [&](std::int32_t scale) {
        gpu::testing::reset();
        if (!presenter)
            start(scale);
        gpu::SetScale(scale);
        gpu::SetEnabled(true);
        EXPECT_TRUE(gpu::Enabled()) << "started, so the sprites are drawn";
        const gpu::DrawRegs regs = plain_regs();
        // The x corners run from right to left, so the sprite is also drawn with its corners
        // swapped. A flat sprite takes its colour from the second vertex, which is why `b` gets
        // the green.
        gpu::DrawVertex a = corner(40.5f, 8.25f), b = corner(22.75f, 30.5f);
        b.g = 200;
        gpu::DrawSprite(regs, {}, corner(4, 4), corner(20, 20));
        gpu::DrawSprite(regs, {}, a, b);
        // Half a pixel wide. Scaled plainly by 2 it would span 20 to 21, a single column, where a
        // block of the scale-1 picture needs two or none.
        gpu::DrawSprite(regs, {}, corner(10, 50), corner(10.5f, 60));
        gpu::Flush();
        return gpu::testing::read_target(*gpu::FindTarget(0, 1, false));
    };
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<std::uint32_t> one = draw_at(1);
    // Two empty pictures would match each other too, so this first shows that something was drawn.
    // The first sprite alone covers 16 x 16 pixels, and the narrow one may add more of the same
    // red.
    EXPECT_GE(std::count(one.begin(), one.end(), 0xFF0000FFu), 16 * 16) << "the red sprite";
    for (std::int32_t n : {2, 3}) {
        const std::vector<std::uint32_t> big = draw_at(n);
        ASSERT_EQ(big.size(), one.size() * std::size_t(n * n));
        // Mismatches are counted and reported once, since a shifted edge would otherwise fail for
        // a great many pixels. Pixel (x, y) of the small picture must fill the n x n block
        // starting at (x n, y n).
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                for (int dy = 0; dy < n; ++dy)
                    for (int dx = 0; dx < n; ++dx)
                        wrong += big[std::size_t((y * n + dy) * 64 * n + x * n + dx)] !=
                                 one[std::size_t(y * 64 + x)];
        EXPECT_EQ(wrong, 0) << "scale " << n;
    }
}

// A failing sprite under a passing one: in one two-pass batch the second pass would draw the first
// sprite over the second.
TEST_F(GpuDraw, OverlappingTwoPassSpritesKeepTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(start());
    gpu::DrawRegs regs = plain_regs();
    regs.values[3] = ate | (5 << 1) | (64 << 4) | afail(3); // GEQUAL 64, RGB_ONLY
    gpu::DrawVertex failing = corner(8, 8);
    // Alpha 0 fails GEQUAL 64, so this sprite writes its blue in the second pass and leaves the
    // target's alpha alone.
    failing.r = 0, failing.b = 255, failing.a = 0;
    gpu::DrawSprite(regs, {}, corner(0, 0), failing);
    gpu::DrawSprite(regs, {}, corner(4, 4), corner(12, 12)); // red, alpha 128: passes
    gpu::Flush();
    const gpu::Target* t = gpu::FindTarget(0, 1, false);
    ASSERT_NE(t, nullptr);
    const std::vector<std::uint32_t> got = gpu::testing::read_target(*t);
    const std::int32_t w = t->texture.width();
    // Pixel (2,2) lies in the first sprite only, and (6,6) below in both. Alpha is masked out here
    // because RGB_ONLY does not write it.
    EXPECT_EQ(got[std::size_t(2 * w + 2)] & 0xFFFFFF, 0xFF0000u) << "the failing sprite alone: blue";
    EXPECT_EQ(got[std::size_t(6 * w + 6)], 0xFF0000FFu) << "the passing sprite on top: red, alpha 128";
}

} // namespace

namespace {

// ---- Display hand-off

// DISPFB of page 0, the width in units of 64 pixels, CT32.
constexpr std::uint64_t dispfb(std::uint64_t fbw) {
    // Page 0 and CT32 are both encoded as 0, so the width field from bit 9 is all there is to set.
    return fbw << 9;
}

// Fills the top `rows` rows of the page 0 target with one colour, across its full width of 64 x
// `fbw` pixels. The colour has red in its lowest byte and alpha in its highest.
void fill_target(std::uint32_t fbw, std::uint32_t rows, std::uint32_t colour) {
    gpu::UploadToTarget(0, fbw, 0, 0, 64 * fbw, rows, std::vector<std::uint32_t>(64 * fbw * rows, colour));
}

// The three calls report that there is nothing to show by returning false, which leaves the caller
// free to use another source.
TEST_F(GpuDraw, WithoutATargetThereIsNoFrame) {
    ASSERT_NO_FATAL_FAILURE(start());
    present::GpuPicture picture;
    EXPECT_FALSE(gpu::TakeFrame(picture)) << "nothing presented yet";
    EXPECT_FALSE(gpu::PresentTarget(dispfb(10), 0, 0, 640, 4)) << "the software read-out serves";
    std::vector<std::uint32_t> pixels;
    std::int32_t w = 0, h = 0;
    EXPECT_FALSE(gpu::ReadDisplay(pixels, w, h));
}

TEST_F(GpuDraw, AnOffsetDisplayLeavesBlackWhereTheCopyEnds) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(gpu::GetTarget(0, 10, false)->framebuffer);
    // Every slot first holds a white picture.
    fill_target(10, 4, 0x80FFFFFF);
    // There are three slots, so three presents fill them all. Whichever slot the next picture
    // lands in, columns it fails to clear would show up white.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(gpu::PresentTarget(dispfb(10), 0, 0, 640, 4));
    fill_target(10, 4, 0x800000FF);
    // Reading starts at column 32 of a 640 wide target, so 640 - 32 = 608 columns have a source
    // and the last 32 must be black.
    ASSERT_TRUE(gpu::PresentTarget(dispfb(10), 32, 0, 640, 4));
    std::vector<std::uint32_t> pixels;
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(gpu::ReadDisplay(pixels, w, h));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(pixels[std::size_t(y * w + x)], x < 608 ? 0x00FF0000u : 0u) << x << "," << y;

    // Taking hands the texture over with a fence to wait on, and releasing gives the texture back,
    // so the picture holds none afterwards.
    present::GpuPicture picture;
    ASSERT_TRUE(gpu::TakeFrame(picture));
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.scale, 1);
    EXPECT_TRUE(picture.fence.valid());
    gpu::ReleaseFrame(picture);
    EXPECT_FALSE(picture.texture.valid());
}

// A picture dump on another thread while this one holds the GS context reads through the read-back
// context.
TEST_F(GpuDraw, AnotherThreadReadsTheDisplay) {
    ASSERT_NO_FATAL_FAILURE(start(2));
    ASSERT_TRUE(gpu::GetTarget(0, 1, false)->framebuffer);
    fill_target(1, 8, 0x80336699);
    ASSERT_TRUE(gpu::PresentTarget(dispfb(1), 0, 0, 64, 8));
    std::vector<std::uint32_t> pixels;
    std::int32_t w = 0, h = 0;
    bool ok = false;
    // The result travels back through `ok`, and the join comes before the captured variables are
    // read, so no lock is needed.
    std::thread([&] { ok = gpu::ReadDisplay(pixels, w, h); }).join();
    ASSERT_TRUE(ok);
    // The read-out has the scaled size: 64 x 8 at scale 2 is 128 x 16.
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 16);
    // The bytes 99, 66, 33 of red, green and blue come back in reverse order, with the alpha of
    // 0x80 replaced by 0.
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x00996633u), 128 * 16) << "B, G, R, 0";
}

TEST_F(GpuDraw, AScaleChangeRemakesEachSlotOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (std::int32_t scale : {1, 2}) {
        gpu::SetScale(scale);
        // Asked for again after the scale change, so that the presents below have a target at the
        // new scale.
        ASSERT_TRUE(gpu::GetTarget(0, 1, false)->framebuffer);
        // Twice the number of slots: the first three presents make them and the next three must
        // reuse them.
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(gpu::PresentTarget(dispfb(1), 0, 0, 64, 8));
        // The count runs on across both scales: 3 after scale 1, and 6 after scale 2.
        EXPECT_EQ(gpu::testing::frame_slots_made(), std::uint64_t(3 * scale));
        present::GpuPicture picture;
        ASSERT_TRUE(gpu::TakeFrame(picture));
        EXPECT_EQ(picture.width, 64 * scale);
        EXPECT_EQ(picture.scale, scale);
    }
}

} // namespace

namespace {

// ---- The statistics line

TEST_F(GpuDraw, TheStatisticsLine) {
    // Read before `start`, when the line says so instead of giving counts.
    EXPECT_EQ(gpu::StatsText(), "not started (no primitive drawn yet)");
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string empty =
        "0 primitives in 0 batches, 0 presents; 0 texture uploads, 0 cached; 0 targets, 0 "
        "depth buffers; 0 self-sampling copies, 0 uploads into targets, 0 approximated "
        "blends, 0 targets dropped by uploads; 0 depth read-backs; targets:";
    EXPECT_EQ(gpu::StatsText(), empty);
    gpu::DrawRegs regs = plain_regs();
    regs.values[0] = 1 << 6; // ABE
    regs.values[4] = 0x49;   // Cd, 0, As, Cd: approximated
    // These two share their state and so a batch, yet the approximated blend is counted for each
    // of them. The change to 0x44 below starts the second batch, which the present draws before
    // the line is read.
    gpu::DrawSprite(regs, {}, corner(0, 0), corner(4, 4));
    gpu::DrawSprite(regs, {}, corner(0, 0), corner(4, 9));
    regs.values[4] = 0x44;
    gpu::DrawSprite(regs, {}, corner(0, 0), corner(4, 4));
    ASSERT_TRUE(gpu::PresentTarget(dispfb(1), 0, 0, 64, 8));
    // Seven names, the first three noted three times and the others once. The line gives six,
    // highest count first and equal counts in reverse alphabetical order, so `b` drops out. The
    // scrambled order here shows that the order of noting plays no part.
    const char* names[] = {"g", "a", "f", "c", "e", "b", "d"};
    for (int i = 0; i < 7; ++i)
        for (int n = 0; n < (i < 3 ? 3 : 1); ++n)
            gpu::NoteNotRendered(names[i]);
    EXPECT_EQ(
        gpu::StatsText(),
        "3 primitives in 2 batches, 1 presents; 0 texture uploads, 0 cached; 1 targets, 0 depth buffers; 0 "
        "self-sampling copies, 0 uploads into targets, 2 approximated blends, 0 targets dropped by uploads; "
        "0 depth read-backs; targets: 0(w1,32,10); ALPHA 49 x2; not rendered: g x3; not rendered: f x3; not "
        "rendered: a x3; not rendered: e x1; not rendered: d x1; not rendered: c x1");
    // A second reading straight after: the counts start again from 0, while the target still
    // exists and stays listed.
    EXPECT_EQ(gpu::StatsText(),
              "0 primitives in 0 batches, 0 presents; 0 texture uploads, 0 cached; 1 targets, 0 "
              "depth buffers; 0 self-sampling copies, 0 uploads into targets, 0 approximated "
              "blends, 0 targets dropped by uploads; 0 depth read-backs; targets: 0(w1,32,10)")
        << "counts since the previous line; the tallies emptied";
}

// The presenter is started by hand, because `start` would itself fail on a GPU that does not come
// up.
TEST_F(GpuDraw, AFailedStartIsReported) {
    presenter = std::make_unique<PresenterThread>(64, 64);
    ASSERT_TRUE(presenter->started()) << presenter->error();
    gpu::testing::Seams seams;
    // Makes the start fail on purpose, so that the reporting can be seen on a working driver.
    seams.broken_link = true;
    gpu::testing::set_seams(seams);
    gpu::SetEnabled(true);
    EXPECT_FALSE(gpu::Enabled());
    const std::string text = gpu::StatsText();
    EXPECT_EQ(text, "unavailable: " + gpu::FailureReason());
    // The text must be longer than its prefix, which means that a reason was really given.
    EXPECT_GT(text.size(), std::string("unavailable: ").size());
    // Puts the default seams back, so that later tests can start normally.
    gpu::testing::set_seams({});
}

} // namespace

namespace {

// The GS thread presents while the window thread takes and releases: a taken picture keeps its texture
// even when its slot is remade for another size meanwhile.
TEST_F(GpuDraw, TakenFramesOutliveTheirSlots) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(gpu::GetTarget(0, 1, false)->framebuffer);
    // Shared by the two threads. The window thread counts in atomics and leaves the checks to the
    // test's own thread after the join.
    std::atomic<bool> done{false};
    std::atomic<int> taken{0}, broken{0};
    std::thread window([&] {
        while (!done.load()) {
            present::GpuPicture picture;
            // No new picture is ready, so try again without counting it.
            if (!gpu::TakeFrame(picture))
                continue;
            // The id and width are noted before yielding, which gives the presenting thread a
            // chance to remake the slot. The picture must still match them afterwards, and its
            // width must be one of the two presented.
            const GLuint id = picture.texture.id();
            const std::int32_t w = picture.texture.width();
            std::this_thread::yield();
            if (!picture.texture.valid() || picture.texture.id() != id || picture.width != w ||
                (w != 64 && w != 32))
                ++broken;
            ++taken;
            gpu::ReleaseFrame(picture);
        }
    });
    // Three presents at width 64, then four at 32. A cycle of seven does not line up with three
    // slots, so the sizes wander over them and keep forcing a remake.
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(gpu::PresentTarget(dispfb(1), 0, 0, i % 7 < 3 ? 64 : 32, 8));
    // Stops the loop, and the join then ends the thread before the counters are judged.
    done = true;
    window.join();
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(gpu::testing::frame_slots_made(), 3u) << "the sizes changed, so slots were remade";
}

} // namespace
