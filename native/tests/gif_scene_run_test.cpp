// End to end: a packaged program sends a reference scene as GIF packets by DMA, shows its frame and
// exits after a few refreshes; the frame the run dumps at its end is the reference's picture.
#include "host/process.h"
#include "native/gs/frame.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace {

namespace fs = std::filesystem;

// The run's .cache/native/frame.bmp is the reference GS's picture of the scene, each channel within the
// tolerance; the first few pixels beyond it are named.
void expect_reference_picture(const fs::path& work, int tolerance) {
    const gs_reference::Scene& scene = gs_reference::scene_named(QOR_GIF_SCENE_NAME);
    gs_reference::ReferenceGs expected;
    expected.run(scene.script);
    const gs_reference::BufferRect& f = scene.frame;
    const gs_test::Bmp bmp = gs_test::read_bmp((work / ".cache" / "native" / "frame.bmp").string());
    ASSERT_FALSE(bmp.pixels.empty()) << "no whole top-down picture";
    ASSERT_EQ(bmp.width, std::int32_t(f.width));
    ASSERT_EQ(bmp.height, std::int32_t(f.height));
    int differing = 0;
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint32_t shown = bmp.at(std::int32_t(x), std::int32_t(y));
            const std::uint32_t want =
                gs::ReadOutPixel(f.psm, expected.pixel(f.psm, f.base_block, f.buffer_width, x, y));
            int worst = 0;
            for (int k = 0; k < 3; ++k)
                worst =
                    std::max(worst, std::abs(int((shown >> (8 * k)) & 0xFF) - int((want >> (8 * k)) & 0xFF)));
            if (worst > tolerance && ++differing <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << shown << " for " << want;
        }
    EXPECT_EQ(differing, 0);
}

TEST(GifSceneRun, TheDumpedFrameIsTheReferencePicture) {
    const fs::path work = qor::testing::fresh_folder("gif_scene_run");
    fs::create_directories(work / ".cache" / "native");
    qor::testing::package_program(QOR_RECOMPILER, QOR_GIF_SCENE_ELF, work / "qorcode.so");
    // The software GS whatever the settings say; the window on SDL's dummy video, so no display is needed.
    ::setenv("QOR_GPU", "0", 1);
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    const qor::testing::FixtureRun r = qor::testing::run_fixture(
        QOR_FIXTURE_RUNTIME, QOR_GIF_SCENE_ELF, work / "qorcode.so", work, {"--seconds", "20"});
    ::unsetenv("QOR_GPU");
    ::unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_NE(r.log.find("Stopped: the game called Exit(0)"), std::string::npos) << r.log;

    expect_reference_picture(work, 0);
}

// The scene sent again after each refresh, past the performance lines at refresh 600, with either
// renderer: the dumped frame meets the reference picture (the GPU renderer's at internal scale 1, by its
// tolerance for the scene), and with the GPU renderer the "perf:   gpu: " line counts what it drew. On
// SDL's dummy video there is no OpenGL context: the GPU renderer is unavailable, the log says so once and
// the software GS draws.
struct RendererCase {
    const char* name;
    const char* gpu;  // QOR_GPU
    bool dummy_video; // no window of the X server, so no OpenGL context
    int tolerance;    // per channel
    const char* line; // what the "perf:   gpu: " line says, or null for counts of what it drew
};

class GifSceneRenderers : public ::testing::TestWithParam<RendererCase> {};

TEST_P(GifSceneRenderers, EachFrameMeetsTheReferencePicture) {
    const RendererCase& c = GetParam();
    const bool gpu = c.gpu[0] == '1';
    if (!c.dummy_video && !std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    const fs::path work = qor::testing::fresh_folder(std::string("gif_scene_frames_") + c.name);
    fs::create_directories(work / ".cache" / "native");
    qor::testing::package_program(QOR_RECOMPILER, QOR_GIF_SCENE_FRAMES_ELF, work / "qorcode.so");
    ::setenv("QOR_GPU", c.gpu, 1);
    ::setenv("QOR_GPU_SCALE", "1", 1);
    ::setenv("QOR_TURBO", "max", 1);
    if (c.dummy_video)
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    const qor::testing::FixtureRun r = qor::testing::run_fixture(
        QOR_FIXTURE_RUNTIME, QOR_GIF_SCENE_FRAMES_ELF, work / "qorcode.so", work, {"--seconds", "60"});
    for (const char* name : {"QOR_GPU", "QOR_GPU_SCALE", "QOR_TURBO", "SDL_VIDEODRIVER"})
        ::unsetenv(name);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_NE(r.log.find("Stopped: the game called Exit(0)"), std::string::npos) << r.log;

    expect_reference_picture(work, c.tolerance);

    std::smatch m;
    const bool has_line = std::regex_search(
        r.log, m, std::regex("perf:   gpu: ([0-9]+) primitives in ([0-9]+) batches, ([0-9]+) presents"));
    const std::string unavailable = "gpu: unavailable (no OpenGL 4.5 context); the software GS draws";
    const std::size_t said = r.log.find(unavailable);
    if (gpu && c.dummy_video) {
        EXPECT_NE(said, std::string::npos) << r.log;
        EXPECT_EQ(r.log.find(unavailable, said + 1), std::string::npos) << "said once";
    } else {
        EXPECT_EQ(said, std::string::npos) << r.log;
    }
    if (c.line) {
        EXPECT_NE(r.log.find(std::string("perf:   gpu: ") + c.line + "\n"), std::string::npos) << r.log;
        EXPECT_FALSE(has_line) << r.log;
        return;
    }
    ASSERT_TRUE(has_line) << r.log;
    const unsigned long primitives = std::stoul(m[1]), batches = std::stoul(m[2]),
                        presents = std::stoul(m[3]);
    // Drawn from the first present on: nearly 600 frames of the scene.
    EXPECT_GE(presents, 590u);
    EXPECT_GE(primitives, presents);
    EXPECT_GT(batches, 0u);
    EXPECT_LE(batches, primitives);
}

INSTANTIATE_TEST_SUITE_P(Renderers, GifSceneRenderers,
                         ::testing::Values(RendererCase{"software", "0", true, 0,
                                                        "not started (no primitive drawn yet)"},
                                           RendererCase{"gpu", "1", false, 0, nullptr},
                                           RendererCase{"gpu_without_context", "1", true, 0,
                                                        "unavailable: no OpenGL 4.5 context"}),
                         [](const auto& info) { return std::string(info.param.name); });

// QOR_SHOT_AT under an X server: the presenter writes the presented picture of that script second, the
// whole client area as a top-down BMP with the scene's frame in it (the window tests hold the presented
// picture to the frame), whichever renderer draws it (the GPU one from its second frame on).
class GifSceneShot : public ::testing::TestWithParam<const char*> {};

TEST_P(GifSceneShot, QorShotAtWritesThePresentedPicture) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    const bool gpu = GetParam()[0] == '1';
    const fs::path work = qor::testing::fresh_folder(std::string("gif_scene_shot_") + GetParam());
    fs::create_directories(work / ".cache" / "native");
    const char* program = gpu ? QOR_GIF_SCENE_FRAMES_ELF : QOR_GIF_SCENE_ELF;
    qor::testing::package_program(QOR_RECOMPILER, program, work / "qorcode.so");
    ::setenv("QOR_GPU", GetParam(), 1);
    ::setenv("QOR_SHOT_AT", gpu ? "2" : "0.1", 1);
    ::setenv("QOR_GPU_SCALE", "1", 1);
    const qor::testing::FixtureRun r = qor::testing::run_fixture(
        QOR_FIXTURE_RUNTIME, program, work / "qorcode.so", work, {"--seconds", "20"});
    for (const char* name : {"QOR_GPU", "QOR_SHOT_AT", "QOR_GPU_SCALE"})
        ::unsetenv(name);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const gs_test::Bmp bmp =
        gs_test::read_bmp((work / ".cache" / "native" / (gpu ? "shot_2.bmp" : "shot_0.1.bmp")).string());
    ASSERT_FALSE(bmp.pixels.empty()) << "no whole top-down picture\n" << r.log;
    if (gpu) {
        EXPECT_EQ(r.log.find("gpu: unavailable"), std::string::npos) << r.log;
    }
    // The scene's frame covers most of the picture (the window holds the frame's aspect): not a cleared
    // or black buffer.
    const auto lit = std::count_if(bmp.pixels.begin(), bmp.pixels.end(),
                                   [](std::uint32_t pixel) { return (pixel & 0xFFFFFF) != 0; });
    EXPECT_GT(std::size_t(lit), bmp.pixels.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Renderers, GifSceneShot, ::testing::Values("0", "1"),
                         [](const auto& info) { return info.param[0] == '1' ? "gpu" : "software"; });

// An error at the end of a run whose game window is open still ends with "error: " and exit code 3: the
// window thread is ended, never left to abort the process.
TEST(GifSceneRun, AnErrorWithTheWindowOpenEndsWithExitCode3) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    const fs::path work = qor::testing::fresh_folder("gif_scene_error");
    qor::testing::package_program(QOR_RECOMPILER, QOR_GIF_SCENE_ELF, work / "qorcode.so");
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    // Makes the disc and the runtime's copy.
    ASSERT_EQ(qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, QOR_GIF_SCENE_ELF, work / "qorcode.so", work)
                  .exit_code,
              0);
    ::unsetenv("SDL_VIDEODRIVER");
    // The program shows its frame for half a second, long enough for the window to open on the X server.
    ::setenv("QOR_TEST_EXPECTED_DISC", (work / "disc.tsv").c_str(), 1);
    const host::ProcessResult r =
        host::run_process("/bin/sh", {"-c", "exec timeout 60 \"$@\" 2>&1 >/dev/full", "sh",
                                      (work / "bin" / "Vantrelle2Native").string(), "--rom",
                                      (work / "disc").string(), "--code", (work / "qorcode.so").string()});
    ::unsetenv("QOR_TEST_EXPECTED_DISC");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_EQ(r.output, "error: write error in standard output: No space left on device (error 28)\n");
}

} // namespace
