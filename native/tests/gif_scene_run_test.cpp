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

namespace {

namespace fs = std::filesystem;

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

    const gs_reference::Scene& scene = gs_reference::scene_named(QOR_GIF_SCENE_NAME);
    gs_reference::ReferenceGs expected;
    expected.run(scene.script);
    const gs_reference::BufferRect& f = scene.frame;
    const gs_test::Bmp bmp = gs_test::read_bmp((work / ".cache" / "native" / "frame.bmp").string());
    ASSERT_FALSE(bmp.pixels.empty()) << "no whole top-down picture";
    EXPECT_EQ(bmp.width, std::int32_t(f.width));
    EXPECT_EQ(bmp.height, std::int32_t(f.height));
    int differing = 0;
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint32_t shown = bmp.at(std::int32_t(x), std::int32_t(y));
            const std::uint32_t want =
                gs::ReadOutPixel(f.psm, expected.pixel(f.psm, f.base_block, f.buffer_width, x, y));
            if (shown != want && ++differing <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << shown << " for " << want;
        }
    EXPECT_EQ(differing, 0);
}

// QOR_SHOT_AT under an X server: the presenter writes the presented picture of that script second, the
// whole client area as a top-down BMP with the scene's frame in it (the window tests hold the presented
// picture to the frame).
TEST(GifSceneRun, QorShotAtWritesThePresentedPicture) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    const fs::path work = qor::testing::fresh_folder("gif_scene_shot");
    fs::create_directories(work / ".cache" / "native");
    qor::testing::package_program(QOR_RECOMPILER, QOR_GIF_SCENE_ELF, work / "qorcode.so");
    ::setenv("QOR_GPU", "0", 1);
    ::setenv("QOR_SHOT_AT", "0.1", 1);
    const qor::testing::FixtureRun r = qor::testing::run_fixture(
        QOR_FIXTURE_RUNTIME, QOR_GIF_SCENE_ELF, work / "qorcode.so", work, {"--seconds", "20"});
    ::unsetenv("QOR_GPU");
    ::unsetenv("QOR_SHOT_AT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const gs_test::Bmp bmp = gs_test::read_bmp((work / ".cache" / "native" / "shot_0.1.bmp").string());
    ASSERT_FALSE(bmp.pixels.empty()) << "no whole top-down picture\n" << r.log;
    // The scene's frame covers most of the picture (the window holds the frame's aspect): not a cleared
    // or black buffer.
    const auto lit = std::count_if(bmp.pixels.begin(), bmp.pixels.end(),
                                   [](std::uint32_t pixel) { return (pixel & 0xFFFFFF) != 0; });
    EXPECT_GT(std::size_t(lit), bmp.pixels.size() / 2);
}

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
