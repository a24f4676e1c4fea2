// The GPU renderer as a run uses it: scenes drawn frame after frame through the GS front doors and
// presents, and its picture through the presenter, held to the software path.
#include "frontkit/settings.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/present/presenter.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/presenter_fixture.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace {

using gs_test::PresenterThread;

class GpuFrames : public gs_test::GpuRunTest {
protected:
    // The presenter's window, and the renderer switch on at that scale.
    void start(const gs_reference::Scene& scene, std::int32_t scale, int width = 64, int height = 64) {
        presenter = std::make_unique<PresenterThread>(width, height);
        ASSERT_TRUE(presenter->started()) << presenter->error();
        gs::ApplySwitches(qor::Settings{.renderer = 1});
        gs::Switches sw;
        sw.gpu_scale = scale;
        gs::testing::set_switches(sw);
        // The switch takes effect at a present: the first frame is the software path's, as in a run.
        gs_test::play(scene.script);
        present(scene);
        ASSERT_TRUE(gpu::Active()) << gpu::FailureReason();
    }
    // The scene's software picture as the display reads it out, B, G, R, 0.
    static std::vector<std::uint32_t> software_picture(const gs_reference::Scene& scene) {
        gs::ApplySwitches(qor::Settings{.renderer = 0});
        gs_test::play(scene.script);
        const gs_reference::BufferRect& f = scene.frame;
        const std::vector<std::uint8_t> rgba =
            gs_test::read_back(f.psm, f.base_block, f.buffer_width, 0, 0, f.width, f.height);
        std::vector<std::uint32_t> out;
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
            out.push_back(std::uint32_t(rgba[i + 2]) | std::uint32_t(rgba[i + 1]) << 8 |
                          std::uint32_t(rgba[i]) << 16);
        gs::testing::reset_gs();
        return out;
    }
    // Circuit 1 shows the scene's frame; then a present.
    static void present(const gs_reference::Scene& scene) {
        const gs_reference::BufferRect& f = scene.frame;
        gs::WritePrivileged(0x12000000, 1, 8);
        gs::WritePrivileged(0x12000070, std::uint64_t(f.buffer_width) << 9 | (f.base_block / 32), 8);
        gs::WritePrivileged(0x12000080, std::uint64_t(f.width - 1) << 32 | std::uint64_t(f.height - 1) << 44,
                            8);
        gs::Present();
    }
};

// The largest difference of a channel between two B, G, R pictures of one size, and where.
struct Difference {
    int worst = 0;
    std::size_t at = 0;
};
Difference compare(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    Difference d;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        for (int k = 0; k < 3; ++k) {
            const int v = std::abs(int((a[i] >> (8 * k)) & 0xFF) - int((b[i] >> (8 * k)) & 0xFF));
            if (v > d.worst)
                d = {v, i};
        }
    return d;
}

struct FramesCase {
    const char* scene;
    int tolerance;
    bool game_float_mode; // drawn under the game's MXCSR: round toward zero, denormals flushed
};

class GpuFramesOfScenes : public GpuFrames, public ::testing::WithParamInterface<FramesCase> {};

// A game draws its scene again each frame: uploads repeated into memory the renderer caches textures
// of, and targets drawn over, still give the software picture on every present.
TEST_P(GpuFramesOfScenes, EachPresentMeetsTheSoftwarePicture) {
    const gs_reference::Scene& scene = gs_reference::scene_named(GetParam().scene);
    const std::vector<std::uint32_t> want = software_picture(scene);
    ASSERT_NO_FATAL_FAILURE(start(scene, 1));
    const unsigned host_mode = _mm_getcsr();
    for (int frame = 0; frame < 4; ++frame) {
        if (GetParam().game_float_mode)
            _mm_setcsr(host_mode | 0x6000 | 0x8000 | 0x40);
        gs_test::play(scene.script);
        present(scene);
        _mm_setcsr(host_mode);
        std::vector<std::uint32_t> got;
        std::int32_t w = 0, h = 0;
        ASSERT_TRUE(gpu::ReadDisplay(got, w, h)) << "frame " << frame;
        ASSERT_EQ(w, std::int32_t(scene.frame.width));
        ASSERT_EQ(h, std::int32_t(scene.frame.height));
        const Difference d = compare(got, want);
        EXPECT_LE(d.worst, GetParam().tolerance)
            << "frame " << frame << " at pixel " << d.at % std::size_t(w) << "," << d.at / std::size_t(w);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, GpuFramesOfScenes,
                         ::testing::Values(FramesCase{"flat sprites", 0, false},
                                           FramesCase{"a texture uploaded between two draws", 0, false},
                                           FramesCase{"bilinear UV textures", 2, false},
                                           FramesCase{"a texture uploaded between two draws", 0, true},
                                           FramesCase{"gouraud triangles", 1, true}),
                         [](const auto& info) {
                             std::string n = std::string(info.param.game_float_mode ? "game_mode_" : "") +
                                             info.param.scene;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// Flat sprites at fractional corners over a flat background (a Gouraud one would be smoother at scale
// 4 than the software's pixels), framed as the reference scenes are.
gs_reference::Scene sprite_scene() {
    using namespace gs_reference;
    ScriptBuilder b;
    b.write(reg::frame_1, frame_register(0, 1, 0x00));
    b.write(reg::scissor_1, scissor_register(0, 63, 0, 63));
    b.write(reg::xyoffset_1, 0);
    b.write(reg::test_1, 0);
    b.prim(prim_register(6));
    b.sprite(0, 0, 64, 64, 0x80402010);
    b.sprite(4, 4, 20, 20, 0x800000FF).sprite(40.5f, 8.25f, 22.75f, 30.5f, 0x80FF0000);
    b.sprite(0, 40, 64, 41, 0x8000FF00)
        .sprite(10, 50, 10.5f, 60, 0x80FFFFFF)
        .sprite(50, 45, 51, 63, 0x8080FF80);
    return {"sprites at scale 4", b.script, {0x00, 0, 1, 64, 64}, {}};
}

// Drawn at internal scale 4 and presented with integer scale by nearest, the scene fills the window as
// its software frame does: the GPU picture's 4 x 4 blocks land where the software pixels go.
TEST_F(GpuFrames, AtScale4WithIntegerScaleThePresentedPictureIsTheSoftwareOne) {
    const gs_reference::Scene scene = sprite_scene();
    const std::vector<std::uint32_t> software = software_picture(scene);
    const int w = int(scene.frame.width), h = int(scene.frame.height);
    ASSERT_NO_FATAL_FAILURE(start(scene, 4, 8 * w, 8 * h));
    present::testing::keep_captures(true);
    const std::vector<std::uint32_t> want =
        presenter->frame(gs_test::frame_of(software, w, h, /*filter=*/2, /*aspect_ratio=*/2));
    ASSERT_EQ(want.size(), std::size_t(64 * w * h));
    gs_test::play(scene.script);
    present(scene);
    present::GpuPicture picture;
    ASSERT_TRUE(gpu::TakeFrame(picture));
    EXPECT_EQ(picture.scale, 4);
    EXPECT_EQ(picture.width, 4 * w);
    present::FrameInput in = gs_test::frame_of({}, 0, 0, 2, 2);
    in.gpu = &picture;
    const std::vector<std::uint32_t> got = presenter->frame(in);
    gpu::ReleaseFrame(picture);
    ASSERT_EQ(got.size(), want.size());
    const Difference d = compare(got, want);
    EXPECT_EQ(d.worst, 0) << "at " << d.at % std::size_t(8 * w) << "," << d.at / std::size_t(8 * w);
}

} // namespace
