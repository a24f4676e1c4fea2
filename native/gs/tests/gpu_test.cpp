// The GPU renderer: start-up and its failures, targets, depth buffers, cached textures, one batch drawn
// in one pass (each pixel held against a CPU model of the pixel steps) and depth read-back.
#include "frontkit/settings.h"
#include "native/base/switches.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/presenter_fixture.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace {

using gs_test::PresenterThread;

// Drives the renderer directly, without the GS registers, except where a derived fixture goes
// through the front doors. A test switches the renderer on with start(), asks for a target, fills
// a DrawState from state_for(), draws vertices and reads the target back. The renderer's state
// belongs to the process and not to the fixture, so it is reset before and after each test.
// Targets are named by page, while uploads and depth reads take a block number, which is 32 times
// the page.
class Gpu : public ::testing::Test {
protected:
    void SetUp() override { gpu::testing::reset(); }
    void TearDown() override {
        // The renderer is reset while the presenter, whose share group it draws in, is still open.
        // Clearing the seams keeps an injected failure from reaching the next test. The presenter
        // is null in a test that made none.
        gpu::testing::reset();
        gpu::testing::set_seams({});
        if (presenter)
            presenter->close();
    }
    // A presenter (the share group) and the renderer switched on at that scale.
    void start(std::int32_t scale = 1, gpu::testing::Seams seams = {}) {
        presenter = std::make_unique<PresenterThread>(64, 64);
        ASSERT_TRUE(presenter->started()) << presenter->error();
        // The seams have to be in place before SetEnabled, because switching on is what starts the
        // renderer and compiles its shaders. The scale is set before any target exists, so none
        // has to be dropped for it. A failed ASSERT here only leaves start(), which is why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        gpu::testing::set_seams(std::move(seams));
        gpu::SetScale(scale);
        gpu::SetEnabled(true);
        ASSERT_TRUE(gpu::Enabled()) << gpu::FailureReason();
    }
    std::unique_ptr<PresenterThread> presenter;
};

// Channels are ints so that the model can go past 255 and clamp afterwards. Alpha has two scales:
// in colours and texels 128 stands for 1.0, while in a pixel read from a target 255 does.
struct Px {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Px& p) {
    return o << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}
// Red is the low byte: 0x80FF0102 gives r 2, g 1, b 255, a 128.
Px px_of(std::uint32_t w) {
    return {int(w & 0xFF), int((w >> 8) & 0xFF), int((w >> 16) & 0xFF), int(w >> 24)};
}

// The six corners of a sprite with U and V spanning its rectangle.
std::vector<gpu::Vertex> sprite(float x0, float y0, float x1, float y1, std::uint32_t z, Px c, float u0 = 0,
                                float v0 = 0, float u1 = 0, float v1 = 0) {
    // Depth is z / 2^32. The division is done in double, which holds any 32-bit z exactly, and
    // only the result is rounded to float's 24 significant bits. So 0x12345600 survives unchanged,
    // while 0xFFFFFFFF becomes 1.0.
    const float depth = float(double(z) / 4294967296.0);
    auto at = [&](float x, float y, float u, float v) {
        return gpu::Vertex{x, y, depth, float(c.r), float(c.g), float(c.b), float(c.a), 0, 0, 1, u, v};
    };
    // Two triangles share the diagonal from (x1, y0) to (x0, y1). All six corners carry the same
    // depth and colour, so only U and V vary over the sprite.
    return {at(x0, y0, u0, v0), at(x1, y0, u1, v0), at(x0, y1, u0, v1),
            at(x1, y0, u1, v0), at(x1, y1, u1, v1), at(x0, y1, u0, v1)};
}

// Gives a plain draw covering the whole target; callers then switch on texture, alpha test, blend
// or depth themselves. Target sizes are in GS pixels but the constants and the scissor are in
// internal ones: a 64-pixel-wide target at scale 3 gets 192 in both.
gpu::DrawState state_for(gpu::Target* target, bool is_sprite = true) {
    gpu::DrawState s;
    s.target = target;
    const float n = float(gpu::Scale());
    s.constants.target[0] = n * float(target->width);
    s.constants.target[1] = n * float(target->height);
    s.constants.target[2] = n;
    // A sprite is moved by half an internal pixel so that its corner falls on a pixel centre,
    // while a triangle stays where its vertices are. Passing the wrong kind shifts the coverage
    // and the texel each pixel reads.
    s.constants.target[3] = is_sprite ? 0.5f : 0.0f;
    s.scissor[2] = gpu::Scale() * target->width;
    s.scissor[3] = gpu::Scale() * target->height;
    return s;
}

// Flushing at once makes each call a batch of its own, so the target can be read straight
// afterwards and the batch counter moves by one.
void draw(const gpu::DrawState& s, const std::vector<gpu::Vertex>& v) {
    gpu::Queue(s, v.data(), v.size());
    gpu::Flush();
}

// ---- Start-up

TEST_F(Gpu, OffUntilSwitchedOnThenStartedOnce) {
    EXPECT_FALSE(gpu::Enabled()) << "the switch starts off";
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(gpu::FailureReason().empty());
    EXPECT_TRUE(gpu::testing::read_program_exists());
    gpu::SetEnabled(false);
    EXPECT_FALSE(gpu::Enabled());
    gpu::SetEnabled(true);
    EXPECT_TRUE(gpu::Enabled());
}

// The seam function breaks one start-up step. The failure text has to begin with reason_starts and
// go on with the log after it.
struct BrokenCase {
    const char* name;
    std::function<void(gpu::testing::Seams&)> seam;
    const char* reason_starts;
};
void PrintTo(const BrokenCase& c, std::ostream* o) {
    *o << c.name;
}
class GpuBroken : public Gpu, public ::testing::WithParamInterface<BrokenCase> {};

// start() cannot be used here because it asserts that the renderer came up. The same steps are
// done by hand, and the failure is the expected outcome.
TEST_P(GpuBroken, GivesItsTextAndStaysOff) {
    presenter = std::make_unique<PresenterThread>(64, 64);
    ASSERT_TRUE(presenter->started()) << presenter->error();
    gpu::testing::Seams seams;
    GetParam().seam(seams);
    gpu::testing::set_seams(seams);
    gpu::SetEnabled(true);
    EXPECT_FALSE(gpu::Enabled());
    EXPECT_TRUE(gpu::FailureReason().starts_with(GetParam().reason_starts)) << gpu::FailureReason();
    EXPECT_GT(gpu::FailureReason().size(), std::string(GetParam().reason_starts).size()) << "with the log";
    // Start-up is never tried again.
    gpu::testing::set_seams({});
    // The seams are whole again at this point, so a renderer that retried its start-up would now
    // come up. Staying off shows that the first failure is kept.
    EXPECT_FALSE(gpu::Enabled());
}
INSTANTIATE_TEST_SUITE_P(
    Sources, GpuBroken,
    ::testing::Values(BrokenCase{"vertex", [](auto& s) { s.broken_vertex = true; }, "vertex shader: "},
                      BrokenCase{"fragment", [](auto& s) { s.broken_fragment = true; }, " pixel shader: "},
                      BrokenCase{"link", [](auto& s) { s.broken_link = true; }, " link: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The GS context lives as long as the process once a presenter made it, so after earlier tests a
// presenter without a context still leaves one to the renderer: the renderer's seam takes it away too.
TEST_F(Gpu, WithoutAContextItIsUnavailable) {
    present::testing::Seams seams;
    seams.no_context = true;
    presenter = std::make_unique<PresenterThread>(64, 64, seams);
    ASSERT_FALSE(presenter->started());
    gpu::testing::Seams no_device;
    no_device.no_device = true;
    gpu::testing::set_seams(no_device);
    gpu::SetEnabled(true);
    EXPECT_FALSE(gpu::Enabled());
    EXPECT_EQ(gpu::FailureReason(), "no OpenGL 4.5 context");
}

// The depth read program is the one part whose failure is tolerated: the renderer still starts,
// with no failure reason, and only ReadDepth refuses.
TEST_F(Gpu, ABrokenReadBackLeavesOnlyReadBackOff) {
    gpu::testing::Seams seams;
    seams.broken_read = true;
    ASSERT_NO_FATAL_FAILURE(start(1, seams));
    EXPECT_TRUE(gpu::FailureReason().empty());
    gpu::Target* t = gpu::GetTarget(0, 1, false);
    gpu::DepthBuffer* d = gpu::GetDepth(20, t->width, t->height);
    ASSERT_TRUE(d->texture.valid());
    std::vector<std::uint32_t> values;
    // Page 20 is block 640, the depth buffer exists, and a 4 x 4 rectangle at the origin fits in
    // it. The broken program is therefore the only cause left for the refusal.
    EXPECT_FALSE(gpu::ReadDepth(20 * 32, 0, 0, 4, 4, values));
}

TEST_F(Gpu, TheScaleIsClampedAndOnlyAChangeDropsTargets) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        std::int32_t asked, scale;
    };
    // The scale is held to 1..8. The last case must stay the one that leaves 3 behind, because the
    // next step relies on SetScale(3) being no change.
    for (Case c : {Case{0, 1}, Case{-3, 1}, Case{9, 8}, Case{40, 8}, Case{3, 3}}) {
        gpu::SetScale(c.asked);
        EXPECT_EQ(gpu::Scale(), c.scale) << c.asked;
    }
    gpu::GetTarget(0, 1, false);
    gpu::SetScale(3);
    EXPECT_EQ(gpu::testing::target_count(), 1u) << "the same scale keeps targets";
    gpu::SetScale(2);
    EXPECT_EQ(gpu::testing::target_count(), 0u) << "another scale drops them";
    gpu::Target* t = gpu::GetTarget(0, 1, false);
    // FBW 1 is 64 pixels wide and a target is 1024 rows high, so at scale 2 the texture is 128 x
    // 2048.
    EXPECT_EQ(t->texture.width(), 128);
    EXPECT_EQ(t->texture.height(), 2048);
    gpu::SetEnabled(false);
    EXPECT_EQ(gpu::testing::target_count(), 0u) << "switching off drops them";
}

// ---- The fragment pipeline against a CPU model

constexpr int tex_w = 64, tex_h = 4;

// The model's copy of what the draw samples. misc[3] selects the target values; otherwise the
// texels are read, and an empty texels vector stands for a texture that could not be made.
struct Source {
    std::vector<std::uint32_t> texels; // decoded texture, tex_w x tex_h
    std::vector<std::uint32_t> target; // GS values of a target source, 64 x 4 at (0, 0)
};

// Applies one axis of the GS wrap modes: 0 repeat, 1 clamp, 2 region clamp, 3 region repeat. For
// mode 2, lo and hi are the limits; for mode 3 they are an AND mask and an OR value. Size must be
// a power of two, since repeat masks with size - 1: at size 64, -1 becomes 63.
int wrap_axis(int v, std::uint32_t mode, int size, int lo, int hi) {
    switch (mode) {
    case 0:
        v &= size - 1;
        break;
    case 1:
        v = std::clamp(v, 0, size - 1);
        break;
    case 2:
        v = std::clamp(v, lo, hi);
        break;
    default:
        v = (v & lo) | hi;
        break;
    }
    // This changes nothing after modes 0 and 1. It matters for the region modes, whose limits may
    // lie outside the texture: a limit of 0x50 at size 64 comes back to 0x10.
    return v & (size - 1);
}

// The texel as the Part's steps read it; a target texel as uploaded (alpha 0..128 kept).
Px model_texel(const gpu::Constants& c, const Source& src, int x, int y) {
    // A missing texture reads as zero in every channel, alpha included, whatever the coordinates
    // are.
    if (src.texels.empty())
        return {};
    // A texture read from a GPU target does not go through the wrap modes; its coordinates are
    // only held to the uploaded 64 x 4 area.
    if (c.misc[3]) {
        x = std::clamp(x, 0, tex_w - 1);
        y = std::clamp(y, 0, tex_h - 1);
        Px t = px_of(src.target[std::size_t(y * tex_w + x)]);
        // A target holds alpha as a fraction with 128 as 1.0, so larger values cannot come back:
        // 0xFF reads as 128.
        t.a = std::min(t.a, 128);
        // Black is decided on the full 8-bit colour, before the 16-bit conversion drops the low
        // three bits. A texel of (7, 7, 7) therefore takes the alpha in blendf[1], though it ends
        // as (0, 0, 0).
        const bool black = c.blendf[3] != 0 && t.r == 0 && t.g == 0 && t.b == 0;
        // Conversion 1 reads the target as 16-bit: colours keep five bits, and alpha is blendf[2]
        // where the stored alpha has reached 128, otherwise blendf[1] or 0 for black. Conversion 2
        // reads it as 24-bit, which has no alpha of its own, so blendf[1] or 0 takes its place.
        // Conversion 0 leaves the texel alone.
        if (c.wrap[3] == 1) {
            t.r &= ~7, t.g &= ~7, t.b &= ~7;
            t.a = t.a >= 128 ? int(c.blendf[2]) : black ? 0 : int(c.blendf[1]);
        } else if (c.wrap[3] == 2) {
            t.a = black ? 0 : int(c.blendf[1]);
        }
        return t;
    }
    x = wrap_axis(x, c.wrap[0], int(c.texs[0]), int(c.region[0]), int(c.region[1]));
    y = wrap_axis(y, c.wrap[1], int(c.texs[1]), int(c.region[2]), int(c.region[3]));
    // Wrapping goes by the declared size, which can be larger than what the texture holds, so the
    // result is then limited to the last texel held. Declared 256 wide with 64 held, column 100
    // passes the wrap and reads column 63.
    return px_of(src.texels[std::size_t(std::min(y, tex_h - 1) * tex_w + std::min(x, tex_w - 1))]);
}

// The weight runs from 0 to 255 out of 256 and the sum is truncated. Between 100 and 200, a weight
// of 128 gives 150 and a weight of 255 gives 199, so the second texel is approached but not
// reached.
Px lerp(Px a, Px b, int w) {
    return {(a.r * (256 - w) + b.r * w) >> 8, (a.g * (256 - w) + b.g * w) >> 8,
            (a.b * (256 - w) + b.b * w) >> 8, (a.a * (256 - w) + b.a * w) >> 8};
}

// The codes follow the GS order of alpha tests, from 0, which fails everything, to 7, not equal.
// With a reference of 128, an alpha of 128 passes codes 1, 3, 4 and 5.
bool passes(std::uint32_t atst, int a, int ref) {
    switch (atst) {
    case 0:
        return false;
    case 1:
        return true;
    case 2:
        return a < ref;
    case 3:
        return a <= ref;
    case 4:
        return a == ref;
    case 5:
        return a >= ref;
    case 6:
        return a > ref;
    default:
        return a != ref;
    }
}

// What the target holds after a one-pass draw of colour c at texel coordinates (u, v) over dest.
Px model_pixel(const gpu::DrawState& s, const Source& src, Px c, float u, float v, Px dest) {
    // The order of the steps is part of the model. Texturing gives the alpha that the alpha test
    // and the blend factor see, and only afterwards is alpha's top bit forced or alpha cut for a
    // 16-bit frame. Moving the alpha changes up would alter both the test and the blend.
    const gpu::Constants& k = s.constants;
    if (k.texi[0]) {
        Px t;
        if (!k.wrap[2]) {
            t = model_texel(k, src, int(std::floor(u)), int(std::floor(v)));
        } else {
            // Texel centres lie at half coordinates, hence the shift by 0.5. U 0.5 gives base 0
            // and weight 0, which is texel 0 alone; U 1.0 gives base 0 and weight 128, halfway
            // between texels 0 and 1.
            const float fu = u - 0.5f, fv = v - 0.5f;
            const int bu = int(std::floor(fu)), bv = int(std::floor(fv));
            // The limit of 255 matters when the fraction rounds up to 1.0 in float, as for a
            // coordinate a hair below zero, which would otherwise give a weight of 256.
            const int wu = std::min(int((fu - float(bu)) * 256), 255),
                      wv = std::min(int((fv - float(bv)) * 256), 255);
            t = lerp(lerp(model_texel(k, src, bu, bv), model_texel(k, src, bu + 1, bv), wu),
                     lerp(model_texel(k, src, bu, bv + 1), model_texel(k, src, bu + 1, bv + 1), wu), wv);
        }
        const bool tcc = k.texi[3];
        switch (k.texi[2]) {
        // Modulation treats 128 as 1.0: a texel of 200 under a colour of 100 gives 156, and 255 by
        // 255 gives 508, clamped to 255. Without TCC the alpha comes from the vertex colour, not
        // from the texel.
        case 0:
            c = {std::min(t.r * c.r / 128, 255), std::min(t.g * c.g / 128, 255),
                 std::min(t.b * c.b / 128, 255), tcc ? std::min(t.a * c.a / 128, 255) : c.a};
            break;
        case 1:
            c = {t.r, t.g, t.b, tcc ? t.a : c.a};
            break;
        default:
            c = {std::min(t.r * c.r / 128 + c.a, 255), std::min(t.g * c.g / 128 + c.a, 255),
                 std::min(t.b * c.b / 128 + c.a, 255), tcc ? std::min(t.a + c.a, 255) : c.a};
        }
    }
    // Selection 0 draws every pixel even with the test enabled, 1 keeps the pixels that pass and 2
    // keeps those that fail. A pixel left out returns the destination untouched, alpha included.
    if (k.atest[0] && k.atest[3]) {
        const bool pass = passes(k.atest[1], c.a, int(k.atest[2]));
        if ((k.atest[3] == 1 && !pass) || (k.atest[3] == 2 && pass))
            return dest;
    }
    // The factor is the source alpha over 128 for selector 0, the fixed value in blendf[0] for 2,
    // and 1.0 otherwise. Alpha 64 gives 0.5. The source is multiplied by its scale here, and the
    // blender adds the destination part.
    const double factor = k.blend[3] == 0 ? c.a / 128.0 : k.blend[3] == 2 ? double(k.blendf[0]) : 1.0;
    double sc = 1.0;
    if (k.blend[0])
        sc = k.misc[2] ? factor : k.blend[1] * factor + k.blend[2];
    else if (k.misc[1])
        c.r &= ~7, c.g &= ~7, c.b &= ~7;
    // Forcing the top bit is an addition made only below 128: 0x30 becomes 0xB0, while an alpha
    // that already has the bit stays as it is.
    int a = c.a;
    if (k.misc[0] && a < 128)
        a += 128;
    // A 16-bit pixel holds only alpha's bit 7.
    if (k.misc[1])
        a &= 128;
    // Only three destination factors are modelled: the second output's alpha, which carries the
    // same factor as above, one, and zero for everything else. A new pixel case with another
    // blend_dst needs its own branch here.
    const double dst = s.blend_dst == GL_SRC1_ALPHA ? factor : s.blend_dst == GL_ONE ? 1.0 : 0.0;
    auto channel = [&](int value, int d) {
        return std::clamp(int(std::floor(value * sc + d * dst + 0.5)), 0, 255);
    };
    // Stored alpha is scaled so that 128 becomes 255, and anything above saturates: 64 is stored
    // as 128, and 0xB0 as 255.
    return {channel(c.r, dest.r), channel(c.g, dest.g), channel(c.b, dest.b),
            int(std::floor(std::min(a / 128.0, 1.0) * 255 + 0.5))};
}

// One set of pipeline steps to check. The set function edits the state that state_for() made, and
// the model then reads that same state, so a case needs no expected values of its own.
struct PixelCase {
    std::string name;
    std::function<void(gpu::DrawState&)> set;
    float du = 0.5f, dv = 0.5f; // U, V at pixel x, y are x + du, y + dv
    Px colour{100, 150, 200, 64};
    bool target_source = false;
    bool no_texture = false; // the texture could not be made: zeros are read
};

void PrintTo(const PixelCase& c, std::ostream* o) {
    *o << c.name;
}

std::vector<PixelCase> pixel_cases() {
    std::vector<PixelCase> out;
    // Returns a setter that turns on a texture of the declared 64 x 4 size. The later cases call
    // it first and override single constants after it, and that order matters because it assigns
    // all of texi and part of texs.
    auto textured = [](std::uint32_t tfx, std::uint32_t tcc) {
        return [=](gpu::DrawState& s) {
            s.constants.texi[0] = 1, s.constants.texi[1] = 1, s.constants.texi[2] = tfx,
            s.constants.texi[3] = tcc;
            s.constants.texs[0] = tex_w, s.constants.texs[1] = tex_h, s.constants.texs[2] = 1;
        };
    };
    out.push_back({"untextured", [](gpu::DrawState&) {}});
    for (std::uint32_t tfx = 0; tfx < 4; ++tfx)
        for (std::uint32_t tcc = 0; tcc < 2; ++tcc)
            out.push_back({"tfx" + std::to_string(tfx) + "_tcc" + std::to_string(tcc), textured(tfx, tcc)});
    // Wrap modes along U, with U past the texture's width.
    for (std::uint32_t mode = 0; mode < 4; ++mode)
        out.push_back({"wrap" + std::to_string(mode),
                       [=](gpu::DrawState& s) {
                           // U starts at 69.5, so the first pixel asks for column 69 of a 64-wide
                           // texture. Repeat reads 5, clamp 63, region clamp with limits 3 and 9
                           // reads 9, and region repeat with 0x0F and 0x30 reads 0x35. The four
                           // modes give four different columns.
                           textured(1, 1)(s);
                           s.constants.wrap[0] = mode;
                           s.constants.region[0] = mode == 3 ? 0x0F : 3,
                           s.constants.region[1] = mode == 3 ? 0x30 : 9;
                       },
                       0x45 + 0.5f});
    out.push_back({"declared_wider_than_held",
                   [=](gpu::DrawState& s) { textured(1, 1)(s), s.constants.texs[0] = 256; }, 100.5f});
    // Modulation by a texture that reads as zero makes the whole pixel zero, alpha too since TCC
    // is on, so the vertex colour must not show through.
    out.push_back({"missing_texture", textured(0, 1), 0.5f, 0.5f, Px{100, 150, 200, 64}, false, true});
    out.push_back(
        {"bilinear_u_0.5", [=](gpu::DrawState& s) { textured(1, 1)(s), s.constants.wrap[2] = 1; }, 0.5f});
    out.push_back({"bilinear_u_1.0", [=](gpu::DrawState& s) { textured(1, 1)(s), s.constants.wrap[2] = 1; },
                   1.0f, 1.0f});
    for (std::uint32_t conversion = 0; conversion < 3; ++conversion)
        for (std::uint32_t aem = 0; aem < 2; ++aem)
            out.push_back({"target_conversion" + std::to_string(conversion) + "_aem" + std::to_string(aem),
                           [=](gpu::DrawState& s) {
                               textured(1, 1)(s);
                               s.constants.misc[3] = 1, s.constants.wrap[3] = conversion;
                               // The two replacement alphas differ so that the stored pixel tells
                               // which one was taken: 0x30 is stored as 96 and 0x70 as 223.
                               s.constants.blendf[1] = 0x30, s.constants.blendf[2] = 0x70;
                               s.constants.blendf[3] = float(aem);
                           },
                           0.5f, 0.5f, Px{}, true});
    for (std::uint32_t atst = 0; atst < 8; ++atst)
        for (std::uint32_t selection = 0; selection < 3; ++selection)
            out.push_back({"atst" + std::to_string(atst) + "_selection" + std::to_string(selection),
                           [=](gpu::DrawState& s) {
                               textured(1, 1)(s);
                               // All eight tests are combined with all three selections. The drawn
                               // alpha is the texel's own, because the setter above picks DECAL
                               // with TCC, so the random texels decide which pixels pass against
                               // 0x80.
                               s.constants.atest[0] = 1, s.constants.atest[1] = atst,
                               s.constants.atest[2] = 0x80;
                               s.constants.atest[3] = selection;
                           }});
    // Alpha 0x30 would be stored as 96. With the top bit forced it is 0xB0 and saturates to 255,
    // so the two outcomes are far apart.
    out.push_back(
        {"fba", [=](gpu::DrawState& s) { s.constants.misc[0] = 1; }, 0.5f, 0.5f, Px{10, 20, 30, 0x30}});
    // The colour 13, 99, 255 drops to 8, 96, 248, and alpha 0x40 lacks bit 7, so it becomes 0.
    out.push_back({"rounding_16_bit", [=](gpu::DrawState& s) { s.constants.misc[1] = 1; }, 0.5f, 0.5f,
                   Px{13, 99, 255, 0x40}});
    out.push_back({"blend_source_scale_as", [=](gpu::DrawState& s) {
                       s.constants.blend[0] = 1, s.constants.blend[1] = 1, s.constants.blend[3] = 0;
                   }});
    out.push_back({"blend_source_scale_fix_reversed", [=](gpu::DrawState& s) {
                       s.constants.blend[0] = 1, s.constants.blend[3] = 2, s.constants.blendf[0] = 0.25f;
                       s.constants.misc[2] = 1;
                   }});
    // Both sides of the blend are scaled by 0.75: a source red of 100 over a destination red of
    // 100 gives 150. GL_SRC1_ALPHA takes the destination's factor from the shader's second colour
    // output, so this is the case that exercises that output.
    out.push_back({"output_1_alpha", [=](gpu::DrawState& s) {
                       s.constants.blend[0] = 1, s.constants.blend[1] = 1, s.constants.blend[3] = 2;
                       s.constants.blendf[0] = 0.75f;
                       s.blend_dst = GL_SRC1_ALPHA;
                   }});
    return out;
}

class GpuPixels : public Gpu, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(GpuPixels, EachPixelAsTheModel) {
    ASSERT_NO_FATAL_FAILURE(start());
    // A fixed seed gives the same pictures on every run, so a failing pixel can be reproduced.
    // Texels, target values and destination are drawn from it in turn; one more random call in
    // between changes everything after it.
    std::mt19937 random(45);
    Source src;
    src.texels.resize(tex_w * tex_h);
    for (auto& t : src.texels)
        t = random();
    src.target.resize(tex_w * tex_h);
    for (std::size_t i = 0; i < src.target.size(); ++i)
        // Alpha 0..128 as a frame buffer holds it, some pixels black for AEM.
        src.target[i] = i % 5 == 0 ? std::uint32_t(random() % 129) << 24
                                   : (random() & 0xFFFFFF) | std::uint32_t(random() % 129) << 24;
    auto texels = std::shared_ptr<std::uint32_t[]>(new std::uint32_t[src.texels.size()]);
    std::copy(src.texels.begin(), src.texels.end(), texels.get());

    constexpr int w = 16, h = 4;
    gpu::Target* target = gpu::GetTarget(0, 1, false);
    // The destination starts with a known picture, for the blender's Cd.
    std::vector<std::uint32_t> dest(w * h);
    // Alpha 0x80 is the GS's 1.0 and is held in the target as 255. That is why the model's
    // destination alpha is set to 255 below, instead of the 128 that was uploaded.
    for (auto& d : dest)
        d = (random() & 0xFFFFFF) | 0x80000000u;
    gpu::UploadToTarget(0, 1, 0, 0, w, h, dest);
    gpu::DrawState s = state_for(target);
    const PixelCase& pc = GetParam();
    pc.set(s);
    if (pc.target_source) {
        // An upload only reaches a target that already exists and creates none. The first call
        // checks that; the same data is sent again once GetTarget has made page 10.
        gpu::UploadToTarget(10 * 32, 1, 0, 0, tex_w, tex_h, src.target);
        ASSERT_FALSE(gpu::HasTarget(10 * 32, 1)) << "no target yet: the upload went nowhere";
        gpu::Target* source = gpu::GetTarget(10, 1, false);
        gpu::UploadToTarget(10 * 32, 1, 0, 0, tex_w, tex_h, src.target);
        s.texture = source->texture.id();
    } else if (pc.no_texture) {
        src.texels.clear();
    } else if (pc.no_texture) {
        src.texels.clear();
    } else if (s.constants.texi[0]) {
        s.texture = gpu::CachedTexture({texels, tex_w, tex_h, false});
        ASSERT_NE(s.texture, 0u);
    }
    // U and V advance by exactly one texel per pixel over the 16 x 4 sprite. With the corner on
    // the centre of the first pixel, pixel x samples at x + du, which is the coordinate given to
    // the model below.
    draw(s, sprite(0, 0, w, h, 0, pc.colour, pc.du, pc.dv, w + pc.du, h + pc.dv));
    const std::vector<std::uint32_t> got = gpu::testing::read_target(*target);
    const bool blended = s.constants.blend[0] != 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Px d = px_of(dest[std::size_t(y * w + x)]);
            d.a = 255;
            const Px want = model_pixel(s, src, pc.colour, float(x) + pc.du, float(y) + pc.dv, d);
            const Px have = px_of(got[std::size_t(y * target->texture.width() + x)]);
            if (blended) {
                // The blender's own rounding may differ by one step.
                EXPECT_NEAR(have.r, want.r, 1) << x << "," << y;
                EXPECT_NEAR(have.g, want.g, 1) << x << "," << y;
                EXPECT_NEAR(have.b, want.b, 1) << x << "," << y;
                EXPECT_EQ(have.a, want.a) << x << "," << y;
            } else {
                ASSERT_EQ(have, want) << "pixel " << x << "," << y;
            }
        }
}
INSTANTIATE_TEST_SUITE_P(Steps, GpuPixels, ::testing::ValuesIn(pixel_cases()), [](const auto& info) {
    std::string n = info.param.name;
    // A test name may hold only letters, digits and underscores, so bilinear_u_0.5 becomes
    // bilinear_u_0_5.
    std::replace(n.begin(), n.end(), '.', '_');
    return n;
});

TEST_F(Gpu, RegionRepeatFetchesItsTexel) {
    // (0x45 AND 0x0F) OR 0x30 = 0x35: a one-texel check of the rule beside the model.
    ASSERT_NO_FATAL_FAILURE(start());
    // Each texel's red is its own column number, so the red read back says directly which column
    // was fetched.
    auto texels = std::shared_ptr<std::uint32_t[]>(new std::uint32_t[64]);
    for (int i = 0; i < 64; ++i)
        texels[i] = 0xFF000000u | std::uint32_t(i);
    gpu::Target* target = gpu::GetTarget(0, 1, false);
    gpu::DrawState s = state_for(target);
    s.constants.texi[0] = 1, s.constants.texi[1] = 1, s.constants.texi[2] = 1, s.constants.texi[3] = 1;
    s.constants.texs[0] = 64, s.constants.texs[1] = 1, s.constants.texs[2] = 1;
    s.constants.wrap[0] = 3, s.constants.region[0] = 0x0F, s.constants.region[1] = 0x30;
    s.texture = gpu::CachedTexture({texels, 64, 1, false});
    draw(s, sprite(0, 0, 1, 1, 0, {}, 0x45 + 0.5f, 0.5f, 0x46 + 0.5f, 1.5f));
    EXPECT_EQ(gpu::testing::read_target(*target)[0] & 0xFF, 0x35u);
}

TEST_F(Gpu, ABatchEndsWhereItsStateDoes) {
    ASSERT_NO_FATAL_FAILURE(start());
    gpu::Target* t = gpu::GetTarget(0, 1, false);
    const std::vector<gpu::Vertex> v = sprite(0, 0, 2, 2, 0, {1, 2, 3, 4});
    struct Case {
        const char* name;
        std::function<void(gpu::DrawState&)> change;
        std::uint64_t batches;
    };
    const Case cases[] = {
        {"the same state", [](gpu::DrawState&) {}, 1},
        {"a triangle beside a sprite: their half-pixel shifts differ",
         [](gpu::DrawState& s) { s.constants.target[3] = 0; }, 2},
        {"another blend factor", [](gpu::DrawState& s) { s.blend_dst = GL_ONE; }, 2},
        {"another scissor", [](gpu::DrawState& s) { s.scissor[0] = 1; }, 2},
        {"another write mask", [](gpu::DrawState& s) { s.write_mask = 7; }, 2},
    };
    for (const Case& c : cases) {
        // The counter keeps running across cases, so each case compares against its value
        // beforehand. Both draws are queued before one Flush: an equal state joins them into a
        // single batch, and one differing field makes two.
        const std::uint64_t before = gpu::testing::batches();
        gpu::DrawState second = state_for(t);
        c.change(second);
        gpu::Queue(state_for(t), v.data(), v.size());
        gpu::Queue(second, v.data(), v.size());
        gpu::Flush();
        EXPECT_EQ(gpu::testing::batches() - before, c.batches) << c.name;
    }
    // A full batch is drawn before a sprite that does not fit.
    const std::vector<gpu::Vertex> many(65535, v[0]);
    // The 65535 vertices form 21845 whole triangles, all at one point, so they fill the batch
    // without covering a pixel. Queueing six more has to draw the full batch by itself, which is
    // why the counter is checked once before the Flush and again after it.
    const std::uint64_t before = gpu::testing::batches();
    gpu::Queue(state_for(t), many.data(), many.size());
    gpu::Queue(state_for(t), v.data(), v.size());
    EXPECT_EQ(gpu::testing::batches() - before, 1u);
    gpu::Flush();
    EXPECT_EQ(gpu::testing::batches() - before, 2u);
}

// ---- Depth and coverage

TEST_F(Gpu, DepthsReadBackAsDrawn) {
    ASSERT_NO_FATAL_FAILURE(start());
    gpu::Target* target = gpu::GetTarget(0, 1, false);
    gpu::DepthBuffer* depth = gpu::GetDepth(20, target->width, target->height);
    struct Case {
        std::uint32_t z, read;
    };
    // The buffer keeps 24 significant bits. The largest depth therefore returns as 0xFFFFFF00,
    // while the values with an empty low byte return exactly.
    const Case cases[] = {{0, 0},
                          {0xFFFFFFFFu, 4294967040u},
                          {0x123456u << 8, 0x123456u << 8},
                          {0xFFFFFFu << 8, 0xFFFFFFu << 8},
                          {1u << 8, 1u << 8}};
    // Each depth gets its own 4 x 4 square along x, so one buffer holds all five at once.
    // GL_ALWAYS writes them whatever is stored there already.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        gpu::DrawState s = state_for(target);
        s.depth = depth;
        s.depth_func = GL_ALWAYS;
        s.depth_write = true;
        draw(s, sprite(float(i * 4), 0, float(i * 4 + 4), 4, cases[i].z, {1, 2, 3, 4}));
    }
    qor::read_runtime_switches();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::vector<std::uint32_t> values;
        ASSERT_TRUE(gpu::ReadDepth(20 * 32, std::uint32_t(i * 4), 0, 4, 4, values));
        ASSERT_EQ(values.size(), 16u);
        for (std::uint32_t v : values)
            EXPECT_EQ(v, cases[i].read) << "z " << cases[i].z;
    }
}

class GpuCoverage : public Gpu, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(GpuCoverage, SpritesAndTrianglesCoverTheirPixels) {
    const std::int32_t n = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(n));
    gpu::Target* target = gpu::GetTarget(0, 1, false);
    const std::int32_t width = target->texture.width();
    draw(state_for(target), sprite(0, 0, 4, 4, 0, {255, 255, 255, 128}));
    std::vector<std::uint32_t> got = gpu::testing::read_target(*target);
    // The loops run one pixel past the sprite on both axes, so a sprite that is too large fails as
    // well as one that is too small. The target starts at zero, so any non-zero value means the
    // pixel was drawn.
    for (std::int32_t y = 0; y <= 4 * n; ++y)
        for (std::int32_t x = 0; x <= 4 * n; ++x)
            EXPECT_EQ(got[std::size_t(y * width + x)] != 0, x < 4 * n && y < 4 * n) << x << "," << y;
    // The vertex at GS (0, 0) lands on the centre of internal pixel (0, 0): U there is 0.5 / n texels
    // past the corner, so a 2 x 2 texture sampled nearest shows its texel (0, 0) only in pixel (0, 0)
    // when n is 1, and over n x n / 2 pixels otherwise. A colour ramp across the sprite shows it directly:
    // at pixel (0, 0) the interpolated red is 0.5 / n of the way, below 1 step of 256 across 256 pixels.
    gpu::Target* ramp = gpu::GetTarget(4, 4, false);
    gpu::DrawState s = state_for(ramp);
    // Red climbs from 0 to 255 over 255 GS pixels, so it equals the GS x coordinate. At scale 3,
    // internal pixel 3 lies at GS x 1 and must read 1.
    std::vector<gpu::Vertex> v = sprite(0, 0, 255, 1, 0, {0, 0, 0, 128});
    for (gpu::Vertex& corner : v)
        corner.r = corner.x == 255 ? 255.0f : 0.0f;
    draw(s, v);
    got = gpu::testing::read_target(*ramp);
    EXPECT_EQ(got[0] & 0xFF, 0u);
    EXPECT_EQ(got[std::size_t(n)] & 0xFF, 1u) << "GS x 1 lands on internal pixel n's centre";

    // Triangles from 2.5 to 5.5 sample at pixel centres: pixels 2-4.
    gpu::Target* triangles = gpu::GetTarget(8, 1, false);
    gpu::DrawState t = state_for(triangles, false);
    auto corner = [](float x, float y) { return gpu::Vertex{x, y, 0, 255, 255, 255, 128, 0, 0, 1, 0, 0}; };
    const std::vector<gpu::Vertex> pair = {corner(2.5f, 2.5f), corner(5.5f, 2.5f), corner(2.5f, 5.5f),
                                           corner(5.5f, 2.5f), corner(5.5f, 5.5f), corner(2.5f, 5.5f)};
    draw(t, pair);
    got = gpu::testing::read_target(*triangles);
    const std::int32_t tw = triangles->texture.width();
    for (std::int32_t y = 0; y < 8 * n; ++y)
        for (std::int32_t x = 0; x < 8 * n; ++x) {
            // At scale n the corners sit on internal 2.5n and 5.5n; a centre k + 0.5 inside is covered.
            const auto inside = [&](std::int32_t k) {
                // The range includes its lower edge and leaves out its upper one, since a centre
                // may fall exactly on an edge. At scale 1 pixels 2 to 4 are covered; at scale 3
                // the edges are 7.5 and 16.5, which covers 7 to 15, three internal pixels for each
                // GS pixel.
                return float(k) + 0.5f >= 2.5f * float(n) && float(k) + 0.5f < 5.5f * float(n);
            };
            EXPECT_EQ(got[std::size_t(y * tw + x)] != 0, inside(x) && inside(y)) << x << "," << y;
        }
}
INSTANTIATE_TEST_SUITE_P(Scales, GpuCoverage, ::testing::Values(1, 3, 8));

TEST_F(Gpu, CoverageIsTheReferenceGss) {
    using namespace gs_reference;
    // The same shapes are drawn by the reference GS from a register script and by the renderer
    // from vertices. Only whether a pixel was written is compared, not its colour, so white is
    // used to make every drawn pixel non-zero. Sprites go to page 0 and triangles to page 0x20,
    // keeping the two pictures apart.
    ASSERT_NO_FATAL_FAILURE(start());
    ScriptBuilder b;
    b.write(reg::scissor_1, scissor_register(0, 63, 0, 63));
    b.write(reg::xyoffset_1, 0);
    b.write(reg::test_1, 0);
    b.write(reg::frame_1, frame_register(0, 1, 0x00));
    b.prim(prim_register(6));
    b.sprite(1, 1, 5, 4, 0xFFFFFFFF);
    b.write(reg::frame_1, frame_register(0x20, 1, 0x00));
    b.prim(prim_register(3));
    b.triangle({2.5f, 2.5f, 0, 0xFFFFFFFF}, {5.5f, 2.5f, 0, 0xFFFFFFFF}, {2.5f, 5.5f, 0, 0xFFFFFFFF});
    b.triangle({5.5f, 2.5f, 0, 0xFFFFFFFF}, {5.5f, 5.5f, 0, 0xFFFFFFFF}, {2.5f, 5.5f, 0, 0xFFFFFFFF});
    ReferenceGs reference;
    reference.run(b.script);

    gpu::Target* sprites = gpu::GetTarget(0, 1, false);
    draw(state_for(sprites), sprite(1, 1, 5, 4, 0, {255, 255, 255, 128}));
    gpu::Target* triangles = gpu::GetTarget(0x20, 1, false);
    auto corner = [](float x, float y) { return gpu::Vertex{x, y, 0, 255, 255, 255, 128, 0, 0, 1, 0, 0}; };
    draw(state_for(triangles, false), {corner(2.5f, 2.5f), corner(5.5f, 2.5f), corner(2.5f, 5.5f),
                                       corner(5.5f, 2.5f), corner(5.5f, 5.5f), corner(2.5f, 5.5f)});
    for (const gpu::Target* t : {sprites, triangles}) {
        const std::vector<std::uint32_t> got = gpu::testing::read_target(*t);
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 8; ++x)
                EXPECT_EQ(got[std::size_t(y) * 64 + x] != 0,
                          reference.pixel(0x00, std::uint32_t(t->page) * 32, 1, x, y) != 0)
                    << "page " << t->page << " pixel " << x << "," << y;
    }
}

// ---- Targets

TEST_F(Gpu, TargetRules) {
    ASSERT_NO_FATAL_FAILURE(start());
    gpu::Target* t32 = gpu::GetTarget(0, 10, false);
    gpu::Target* t16 = gpu::GetTarget(0, 10, true);
    EXPECT_NE(t32, t16) << "16- and 32-bit frames of one page are two targets";
    EXPECT_EQ(gpu::GetTarget(0, 10, false), t32);
    EXPECT_EQ(gpu::GetTarget(40, 0, false)->width, 64) << "FBW 0 still makes a 64-pixel target";
    EXPECT_EQ(gpu::FindTarget(41, 1, false), nullptr);
    EXPECT_EQ(gpu::testing::target_count(), 3u) << "FindTarget never creates";

    struct Case {
        const char* name;
        std::uint32_t block, fbw;
        bool has;
    };
    for (Case c : {Case{"32-bit target", 0, 10, true}, Case{"misaligned block", 0x1010, 10, false},
                   Case{"other width", 0, 9, false}, Case{"no target", 64 * 32, 10, false}})
        EXPECT_EQ(gpu::HasTarget(c.block, c.fbw), c.has) << c.name;

    struct TexCase {
        const char* name;
        std::uint64_t tex0;
        bool is_target;
    };
    // Packs the low fields of the GS's TEX0 register: the base in blocks from bit 0, the buffer
    // width in units of 64 pixels from bit 14, and the pixel format from bit 20.
    auto tex0 = [](std::uint64_t tbp, std::uint64_t tbw, std::uint64_t psm) {
        return tbp | tbw << 14 | psm << 20;
    };
    for (TexCase c :
         {TexCase{"CT32", tex0(0, 10, 0x00), true}, TexCase{"CT24", tex0(0, 10, 0x01), true},
          TexCase{"CT16", tex0(0, 10, 0x02), true}, TexCase{"CT16S", tex0(0, 10, 0x0A), true},
          TexCase{"T8 at a target", tex0(0, 10, 0x13), false},
          TexCase{"misaligned", tex0(16, 10, 0x00), false}, TexCase{"other width", tex0(0, 9, 0), false}})
        EXPECT_EQ(gpu::TextureIsTarget(c.tex0), c.is_target) << c.name;

    // Drawn rows 0..31 of a 32-bit target span exactly FBW pages.
    gpu::DrawState s = state_for(t32);
    // A 32-bit page is 64 x 32 pixels, so 32 rows at FBW 10 use pages 0 to 9. Page 9 must overlap
    // and page 10 must not, which checks the boundary from both sides.
    s.scissor[3] = 32; // SCAY1 31
    gpu::Queue(s, sprite(0, 0, 8, 32, 0, {1, 1, 1, 1}).data(), 6);
    // The rows count as used as soon as the draw is queued. The batch is left pending on purpose,
    // so that the invalidation below has something to draw first.
    EXPECT_EQ(t32->rows_used, 32);
    EXPECT_TRUE(gpu::PagesOverlapTargets({9}));
    EXPECT_FALSE(gpu::PagesOverlapTargets({10}));
    EXPECT_FALSE(gpu::PagesOverlapTargets({40})) << "a fresh target covers no page";
    gpu::InvalidatePages({10, 40});
    EXPECT_EQ(gpu::testing::targets_dropped_by_uploads(), 0u);
    const std::uint64_t batches = gpu::testing::batches();
    // Pages 3 and 5 lie under the same target, yet it is dropped and counted once. The pointer t32
    // must not be used after this. The 16-bit target on the same page stays because nothing was
    // drawn into it, so it covers no page.
    gpu::InvalidatePages({3, 5});
    EXPECT_EQ(gpu::testing::targets_dropped_by_uploads(), 1u) << "dropped once";
    EXPECT_EQ(gpu::testing::batches(), batches + 1) << "the pending batch was drawn first, once";
    EXPECT_EQ(gpu::FindTarget(0, 10, false), nullptr);
    EXPECT_NE(gpu::FindTarget(0, 10, true), nullptr);
}

TEST_F(Gpu, UploadsClipAndScale) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    gpu::Target* t = gpu::GetTarget(0, 10, false);
    std::vector<std::uint32_t> pixels(100 * 50);
    // The pattern repeats every 97 pixels, which does not divide the row length of 100, so a row
    // or column slip shows up. The factor is at least 1 and at most 97, which keeps the colour
    // non-zero and within 24 bits, leaving alpha at 0x80.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0x00010203u * std::uint32_t(i % 97 + 1) | 0x80000000u;
    gpu::UploadToTarget(0, 10, 600, 0, 100, 50, pixels);
    EXPECT_EQ(t->rows_used, 50);
    const std::vector<std::uint32_t> got = gpu::testing::read_target(*t);
    const std::int32_t width = t->texture.width();
    // The checked area begins three GS pixels left of the upload and ends one below it, so writes
    // outside the rectangle are caught too.
    for (int y = 0; y < 50 * 3 + 3; ++y)
        for (int x = 597 * 3; x < 640 * 3; ++x) {
            const std::uint32_t have = got[std::size_t(y * width + x)];
            if (x < 600 * 3 || y >= 150) {
                EXPECT_EQ(have, 0u) << x << "," << y;
                continue;
            }
            // Each uploaded pixel is a 3 x 3 block; 40 of the 100 columns fit.
            const std::uint32_t want = pixels[std::size_t((y / 3) * 100 + (x / 3 - 600))];
            EXPECT_EQ(have, (want & 0xFFFFFF) | 0xFF000000u) << x << "," << y;
        }
    gpu::UploadToTarget(0, 10, 700, 0, 10, 10, pixels);
    EXPECT_EQ(gpu::testing::read_target(*t), got) << "an upload wholly outside changes nothing";
}

TEST_F(Gpu, UploadedAlphaReadsBackAsItCame) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        std::uint32_t alpha, reads;
    };
    for (Case c : {Case{0x80, 0x80}, Case{0x40, 0x40}, Case{0x01, 0x01}, Case{0xFF, 0x80}}) {
        gpu::Target* source = gpu::GetTarget(10, 1, false);
        gpu::UploadToTarget(10 * 32, 1, 0, 0, 1, 1, {0x00102030u | c.alpha << 24});
        gpu::Target* target = gpu::GetTarget(0, 1, false);
        gpu::DrawState s = state_for(target);
        // DECAL with TCC of the target: the texel's alpha drawn as it is.
        s.constants.texi[0] = 1, s.constants.texi[1] = 1, s.constants.texi[2] = 1, s.constants.texi[3] = 1;
        s.constants.texs[0] = 64, s.constants.texs[1] = 1024, s.constants.texs[2] = 1;
        s.constants.misc[3] = 1;
        // The alpha is checked twice. A sampled alpha that differs from the expected one fails the
        // EQUAL test and leaves the pixel at zero; the stored value is then converted back below.
        s.texture = source->texture.id();
        // The alpha test sees it: EQUAL to the expected value passes, so the pixel is written.
        s.constants.atest[0] = 1, s.constants.atest[1] = 4, s.constants.atest[2] = c.reads;
        s.constants.atest[3] = 1;
        draw(s, sprite(0, 0, 1, 1, 0, {}, 0.5f, 0.5f, 1.5f, 1.5f));
        const std::uint32_t stored = gpu::testing::read_target(*target)[0] >> 24;
        // Undoes the target's scaling by rounding to the nearest GS value: 0x40 is stored as 128
        // and comes back as 64, and 0x01 is stored as 2 and comes back as 1.
        EXPECT_EQ(std::uint32_t(std::floor(stored / 255.0 * 128 + 0.5)), c.reads) << std::hex << c.alpha;
        gpu::DropTargets();
    }
}

TEST_F(Gpu, ATargetWithoutStorageIsSkipped) {
    gpu::testing::Seams seams;
    seams.target_storage_fails = true;
    ASSERT_NO_FATAL_FAILURE(start(1, seams));
    gpu::Target* t = gpu::GetTarget(0, 1, false);
    // GetTarget still returns an object when its storage fails, with framebuffer 0 as the mark.
    // Callers can go on without a null check: the draw makes no batch, the upload does nothing and
    // the read comes back empty.
    EXPECT_EQ(t->framebuffer, 0u);
    const std::uint64_t batches = gpu::testing::batches();
    gpu::Queue(state_for(t), sprite(0, 0, 4, 4, 0, {1, 1, 1, 1}).data(), 6);
    gpu::Flush();
    EXPECT_EQ(gpu::testing::batches(), batches);
    gpu::UploadToTarget(0, 1, 0, 0, 1, 1, {1});
    EXPECT_TRUE(gpu::testing::read_target(*t).empty());
}

TEST_F(Gpu, EveryFrameWidthAtTheLargestScaleIsMadeOrSkipped) {
    ASSERT_NO_FATAL_FAILURE(start(8));
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // FBW 63 is 4032 pixels wide, or 32256 at scale 8, and FBW 0 counts as 64 pixels. With a
    // texture limit of 16384, for example, the first three widths fit and the last is skipped. The
    // limit is asked of the driver, so the test holds on any device.
    for (std::int32_t fbw : {0, 1, 31, 63}) {
        gpu::Target* t = gpu::GetTarget(511, fbw, false);
        const bool fits = 8 * t->width <= largest && 8 * 1024 <= largest;
        EXPECT_EQ(t->framebuffer != 0, fits) << "FBW " << fbw;
        const std::uint64_t batches = gpu::testing::batches();
        draw(state_for(t), sprite(0, 0, 2, 2, 0, {1, 1, 1, 1}));
        EXPECT_EQ(gpu::testing::batches(), batches + (fits ? 1 : 0)) << "FBW " << fbw;
        gpu::DropTargets();
    }
}

// ---- The texture cache

std::shared_ptr<std::uint32_t[]> texels_of(std::uint32_t seed, std::size_t count = 1) {
    // Each call makes a separate allocation. The cache is asked about entries by their texel
    // pointer, so two arrays with equal contents still count as two textures.
    auto t = std::shared_ptr<std::uint32_t[]>(new std::uint32_t[count]);
    for (std::size_t i = 0; i < count; ++i)
        t[i] = seed;
    return t;
}

TEST_F(Gpu, TheCacheEvictsStaleEntriesPastThreeThousand) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<std::shared_ptr<std::uint32_t[]>> keep;
    auto add = [&](std::uint32_t seed) {
        keep.push_back(texels_of(seed));
        return gpu::CachedTexture({keep.back(), 1, 1, false});
    };
    for (std::uint32_t i = 0; i < 2000; ++i)
        ASSERT_NE(add(i), 0u);
    // The first 2000 entries belong to frame 0 and the next 1001 to frame 100. That passes 3000
    // entries, but none is more than 120 frames old, so nothing may go.
    gpu::testing::set_frame_count(100);
    for (std::uint32_t i = 2000; i < 3001; ++i)
        add(i);
    EXPECT_EQ(gpu::testing::cached_textures(), 3001u) << "all used within 120 frames stay above 3000";
    EXPECT_EQ(gpu::testing::texture_uploads(), 3001u);
    // Looking up entry 5 at frame 100 renews its age. That saves it from the eviction below, where
    // the other entries of frame 0 go.
    const GLuint again = gpu::CachedTexture({keep[5], 1, 1, false});
    EXPECT_NE(again, 0u);
    EXPECT_EQ(gpu::testing::texture_uploads(), 3001u) << "a lookup uploads nothing";
    // At frame 220 the entries of frame 100 are exactly 120 frames old, which is still within the
    // limit, while those of frame 0 are past it. The next new texture triggers the eviction.
    gpu::testing::set_frame_count(220);
    for (std::size_t i = 2000; i < 2010; ++i)
        gpu::CachedTexture({keep[i], 1, 1, false}); // used in this frame
    add(9999);
    // Frame 0's entries (but the one used at 100) are more than 120 frames old; 100's are not yet.
    EXPECT_EQ(gpu::testing::cached_textures(), 1001u + 1u + 1u);
    EXPECT_FALSE(gpu::testing::texture_cached(keep[0].get()));
    EXPECT_TRUE(gpu::testing::texture_cached(keep[5].get()));
    EXPECT_TRUE(gpu::testing::texture_cached(keep[2500].get()));
}

TEST_F(Gpu, OverTheBudgetTheOldestGoFirstButNotThisFrames) {
    gpu::testing::Seams seams;
    seams.texture_budget = 4 * 1024; // four textures of 16 x 16
    ASSERT_NO_FATAL_FAILURE(start(1, seams));
    std::vector<std::shared_ptr<std::uint32_t[]>> t;
    for (std::uint32_t i = 0; i < 7; ++i)
        t.push_back(texels_of(i, 256));
    auto add = [&](int i) { gpu::CachedTexture({t[std::size_t(i)], 16, 16, false}); };
    gpu::testing::set_frame_count(1);
    add(0);
    gpu::testing::set_frame_count(2);
    add(1);
    gpu::testing::set_frame_count(3);
    // Textures 0 to 3 fill the budget exactly, so adding 4 pushes out 0, from frame 1, and adding
    // 5 pushes out 1, from frame 2. After that every entry belongs to frame 3, so adding 6 removes
    // nothing and leaves five textures where four fit.
    add(2), add(3), add(4);
    EXPECT_FALSE(gpu::testing::texture_cached(t[0].get())) << "the oldest goes";
    EXPECT_TRUE(gpu::testing::texture_cached(t[1].get()));
    add(5);
    EXPECT_FALSE(gpu::testing::texture_cached(t[1].get()));
    add(6);
    EXPECT_EQ(gpu::testing::cached_textures(), 5u) << "this frame's entries stay, even over the budget";
}

// ---- Depth read-back

class GpuReadDepth : public Gpu {
protected:
    void SetUp() override {
        Gpu::SetUp();
        // A value set in the surrounding environment would turn the pending-copy test into a
        // waiting one. The switches are read again because unsetting the variable does not by
        // itself change the values already taken from it.
        unsetenv("QOR_DEPTH_READ_WAIT");
        qor::read_runtime_switches();
    }
    void TearDown() override {
        unsetenv("QOR_DEPTH_READ_WAIT");
        qor::read_runtime_switches();
        Gpu::TearDown();
    }
    void start_with_copies_pending() {
        gpu::testing::Seams seams;
        // Every copy reports itself as unfinished, which makes the outcome independent of the
        // device's speed: a read that does not wait has to fall back on earlier values.
        seams.copy_done = [](int) { return false; };
        ASSERT_NO_FATAL_FAILURE(start(2, seams));
        target = gpu::GetTarget(0, 1, false);
        depth = gpu::GetDepth(20, target->width, target->height);
    }
    void draw_depth(float x, float y, std::uint32_t z) {
        gpu::DrawState s = state_for(target);
        s.depth = depth;
        s.depth_func = GL_ALWAYS;
        s.depth_write = true;
        draw(s, sprite(x, y, x + 4, y + 4, z, {1, 1, 1, 1}));
    }
    // Reads the 4 x 4 square that draw_depth() fills at the same corner, checks that its 16 values
    // agree and returns one of them. The position is part of the read's key, so the same x and y
    // repeat a key.
    std::uint32_t read(std::uint32_t x, std::uint32_t y) {
        std::vector<std::uint32_t> values;
        EXPECT_TRUE(gpu::ReadDepth(20 * 32, x, y, 4, 4, values));
        EXPECT_EQ(values.size(), 16u);
        for (std::uint32_t v : values)
            EXPECT_EQ(v, values[0]);
        return values.empty() ? 0 : values[0];
    }
    gpu::Target* target = nullptr;
    gpu::DepthBuffer* depth = nullptr;
};

TEST_F(GpuReadDepth, ARepeatedKeyGetsThePreviousValuesWhileItsCopyIsPending) {
    ASSERT_NO_FATAL_FAILURE(start_with_copies_pending());
    draw_depth(0, 0, 0x100);
    draw_depth(8, 0, 0x300);
    // There are no earlier values to fall back on for a new key, so the read waits even though the
    // seam calls the copy unfinished.
    EXPECT_EQ(read(0, 0), 0x100u) << "the first read of a key waits";
    draw_depth(0, 0, 0x200);
    EXPECT_EQ(read(0, 0), 0x100u) << "the copy is not done: the previous values";
    EXPECT_EQ(read(8, 0), 0x300u) << "another x of the same size gets its own";
    // Two reads at (0, 0) and one at (8, 0) make three. The read that returned old values still
    // started a copy of its own.
    EXPECT_EQ(gpu::testing::depth_read_backs(), 3u);
}

TEST_F(GpuReadDepth, WaitingAlwaysGetsItsOwn) {
    setenv("QOR_DEPTH_READ_WAIT", "1", 1);
    // The switch must be read after it is set and before the reads below. With it on, the repeated
    // key waits for its own copy and gets 0x200, although the copies still report as pending.
    qor::read_runtime_switches();
    ASSERT_NO_FATAL_FAILURE(start_with_copies_pending());
    draw_depth(0, 0, 0x100);
    EXPECT_EQ(read(0, 0), 0x100u);
    draw_depth(0, 0, 0x200);
    EXPECT_EQ(read(0, 0), 0x200u);
}

TEST_F(GpuReadDepth, BadRequestsGiveFalseAndBuffersOnlyGrow) {
    ASSERT_NO_FATAL_FAILURE(start_with_copies_pending());
    std::vector<std::uint32_t> values;
    struct Case {
        const char* name;
        std::uint32_t block, x, y, width, height;
    };
    // The limits are those of a 64 x 1024 buffer: 60 + 8 and 1020 + 8 each go just past. In the
    // last case the y sum wraps in 32 bits to 1008, which would look like it fits, so a check by
    // plain addition is not enough.
    for (Case c :
         {Case{"misaligned block", 20 * 32 + 1, 0, 0, 4, 4}, Case{"no depth buffer", 21 * 32, 0, 0, 4, 4},
          Case{"width 0", 20 * 32, 0, 0, 0, 4}, Case{"past the buffer's width", 20 * 32, 60, 0, 8, 4},
          Case{"past its height", 20 * 32, 0, 1020, 4, 8},
          Case{"far outside", 20 * 32, 0xFFFFFFF0u, 0xFFFFFFF0u, 1024, 1024}})
        EXPECT_FALSE(gpu::ReadDepth(c.block, c.x, c.y, c.width, c.height, values)) << c.name;
    // A refused request leaves the caller's vector as it was, here still empty.
    EXPECT_TRUE(values.empty());
    ASSERT_TRUE(gpu::ReadDepth(20 * 32, 0, 0, 64, 1024, values));
    EXPECT_EQ(values.size(), 64u * 1024u);
    EXPECT_EQ(gpu::testing::depth_capacity(), 64u * 1024u);
    draw_depth(0, 0, 0x500);
    // A small read after the full 65536 values has to work within the larger buffer and return the
    // new depth, not what the earlier read left there.
    EXPECT_EQ(read(0, 0), 0x500u);
    EXPECT_EQ(gpu::testing::depth_capacity(), 64u * 1024u) << "never shrunk";
}

// ---- Through the GS's front doors

class GpuFrontDoors : public Gpu {
protected:
    void SetUp() override {
        Gpu::SetUp();
        gs::testing::reset_gs();
        gs::testing::set_switches({});
        gs::testing::present_without_window(true);
        gs::ApplySwitches(qor::Settings{.renderer = 0});
        for (const char* name : {"QOR_GPU", "QOR_GPU_SCALE"})
            unsetenv(name);
        gpu::testing::hand_core_work(true);
    }
    void TearDown() override {
        for (const char* name : {"QOR_GPU", "QOR_GPU_SCALE"})
            unsetenv(name);
        qor::read_runtime_switches();
        gpu::testing::hand_core_work(false);
        gs::testing::present_without_window(false);
        gs::testing::set_switches({});
        gs::testing::reset_gs();
        Gpu::TearDown();
    }
    // The variable passes through two stores: the runtime switches are taken from the environment
    // first, and the GS then reads its own switches again. Leaving out a step, or swapping them,
    // can leave the next present working with the old value.
    void environment(const char* name, const char* value) {
        setenv(name, value, 1);
        qor::read_runtime_switches();
        gs::testing::read_switches_again();
    }
    // PMODE circuit 1 showing a 64 x 32 rectangle of page 0, then a present.
    static void present() {
        // The three writes turn on circuit 1, point it at page 0 with a width of 1 x 64 pixels,
        // and set the rectangle. Width and height are stored less one, so 63 and 31 mean 64 x 32.
        gs::WritePrivileged(0x12000000, 1, 8);
        gs::WritePrivileged(0x12000070, 1u << 9, 8);
        gs::WritePrivileged(0x12000080, std::uint64_t(63) << 32 | std::uint64_t(31) << 44, 8);
        gs::Present();
    }
};

TEST_F(GpuFrontDoors, ThePresentsSwitches) {
    presenter = std::make_unique<PresenterThread>(64, 64);
    ASSERT_TRUE(presenter->started()) << presenter->error();
    // A present needs local memory to show.
    gs_test::upload(0x00, 0, 1, 0, 0, 8, 8, gs_test::random_bytes(8 * 8 * 4, 4));
    struct Case {
        const char* gpu;
        int renderer;
        bool on;
    };
    // The environment variable wins over the setting when it is 0 or 1. Any other text, such as x,
    // leaves the choice to the setting, so the last two cases differ only in that.
    for (Case c : {Case{"0", 1, false}, Case{"1", 0, true}, Case{"x", 1, true}, Case{"x", 0, false}}) {
        gs::ApplySwitches(qor::Settings{.renderer = c.renderer});
        environment("QOR_GPU", c.gpu);
        present();
        EXPECT_EQ(gpu::Enabled(), c.on) << "QOR_GPU " << c.gpu << ", renderer " << c.renderer;
    }
    environment("QOR_GPU", "1");
    struct ScaleCase {
        const char* text;
        std::int32_t scale;
    };
    for (ScaleCase c :
         {ScaleCase{"0", 1}, ScaleCase{"-3", 1}, ScaleCase{"9", 8}, ScaleCase{"40", 8}, ScaleCase{"2", 2}}) {
        environment("QOR_GPU_SCALE", c.text);
        present();
        EXPECT_EQ(gpu::Scale(), c.scale) << "QOR_GPU_SCALE " << c.text;
    }
    // The last scale case left 2 in force, so the next present changes nothing and the target
    // stays. Setting 3 then makes the following present drop it.
    gpu::GetTarget(0, 1, false);
    present();
    EXPECT_EQ(gpu::testing::target_count(), 1u) << "the same scale keeps targets";
    environment("QOR_GPU_SCALE", "3");
    present();
    EXPECT_EQ(gpu::testing::target_count(), 0u) << "another drops them";
}

TEST_F(GpuFrontDoors, AnUploadOverADrawnTargetDropsItOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    gpu::Target* t = gpu::GetTarget(0, 1, false);
    gpu::DrawState s = state_for(t);
    // Cutting the scissor to 32 rows limits the draw to page 0, so the upload at block 32, which
    // is page 1, is a true neighbour and must not disturb the pending batch.
    s.scissor[3] = 32;
    gpu::Queue(s, sprite(0, 0, 8, 32, 0, {1, 1, 1, 1}).data(), 6);
    const std::uint64_t batches = gpu::testing::batches();
    // A CT16 upload into page 1, just past the target's span.
    gs_test::upload(0x02, 32, 1, 0, 0, 8, 8, gs_test::random_bytes(8 * 8 * 2, 1));
    EXPECT_EQ(gpu::testing::targets_dropped_by_uploads(), 0u);
    EXPECT_EQ(gpu::testing::batches(), batches);
    gs_test::upload(0x02, 0, 1, 0, 0, 8, 8, gs_test::random_bytes(8 * 8 * 2, 2));
    EXPECT_EQ(gpu::testing::targets_dropped_by_uploads(), 1u);
    EXPECT_EQ(gpu::testing::batches(), batches + 1) << "drawn once before the drop";
    EXPECT_EQ(gpu::FindTarget(0, 1, false), nullptr);
}

TEST_F(GpuFrontDoors, AZ32ReadBackGetsTheDrawnDepths) {
    ASSERT_NO_FATAL_FAILURE(start());
    gpu::Target* t = gpu::GetTarget(0, 1, false);
    gpu::DrawState s = state_for(t);
    s.depth = gpu::GetDepth(20, t->width, t->height);
    s.depth_func = GL_ALWAYS;
    s.depth_write = true;
    draw(s, sprite(0, 0, 4, 2, 0x12345600u, {1, 1, 1, 1}));
    // Reading the depth format 0x30 at block 640 through the GS must return what the GPU drew, at
    // four bytes for each of the 8 pixels. The depth has an empty low byte, so it passes through
    // float without loss.
    const std::vector<std::uint8_t> bytes = gs_test::read_back(0x30, 20 * 32, 1, 0, 0, 4, 2);
    ASSERT_EQ(bytes.size(), 32u);
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint32_t z;
        std::memcpy(&z, bytes.data() + 4 * i, 4);
        EXPECT_EQ(z, 0x12345600u) << i;
    }
}

// The GS context follows the thread that draws: after gs::Shutdown on one, another takes it.
TEST_F(Gpu, AfterShutdownTheNextThreadDraws) {
    ASSERT_NO_FATAL_FAILURE(start());
    gpu::Target* t = gpu::GetTarget(0, 1, false);
    draw(state_for(t), sprite(0, 0, 2, 2, 0, {10, 20, 30, 128}));
    gs::Shutdown();
    std::uint32_t first = 0;
    std::thread game([&] {
        // The other thread asks for the same page and must get the picture drawn before the
        // shutdown. It adds a second sprite beside the first, so red 10 at pixel 0 proves that the
        // old contents lived on, and red 40 at pixel 3 that the new thread can draw.
        gpu::Target* again = gpu::GetTarget(0, 1, false);
        draw(state_for(again), sprite(2, 0, 4, 2, 0, {40, 50, 60, 128}));
        const std::vector<std::uint32_t> got = gpu::testing::read_target(*again);
        if (got.size() > 3)
            first = got[0] & 0xFF, first |= (got[3] & 0xFF) << 8;
        // A GL context can be current on one thread at a time, so this thread gives it up before
        // it ends, and the fixture's reset on the main thread can take it again.
        gpu::ReleaseContext();
    });
    game.join();
    EXPECT_EQ(first, 10u | 40u << 8);
}

} // namespace
