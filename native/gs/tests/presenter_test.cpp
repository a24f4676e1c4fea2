// The presenter: where the picture goes, what each filter and effect makes of it (held against CPU
// models of the shaders' formulas), the movie box, the swap interval, the failures it survives and the
// share group's contexts on several threads.
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/gs/gl/gl.h"
#include "native/gs/present/presenter.h"
#include "native/gs/present/shaders.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/presenter_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using gs_test::frame_of;
using gs_test::PresenterThread;

// A capture has alpha 0xFF while the source pictures here leave their top byte 0, so expected
// values are written with this alpha or compared without it.
constexpr std::uint32_t opaque_black = 0xFF000000u;
using present::testing::Seams;

// Builds the seams inside the argument of start(), so a test can name just the one it changes.
template <typename Set> Seams seams_with(Set set) {
    Seams s;
    set(s);
    return s;
}

// A fixed seed gives the same picture on each run. The top byte stays 0, so a test that expects an
// exact copy ORs in 0xFF000000 first. Random neighbours differ strongly, which makes a shift by
// one texel visible.
std::vector<std::uint32_t> random_picture(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> out(std::size_t(width) * std::size_t(height));
    for (std::uint32_t& p : out)
        p = random() & 0x00FFFFFFu;
    return out;
}

// Channels are floats on the 0 to 255 scale, so the models keep fractions between steps and a
// tolerance of 1 means one 8-bit step.
struct Rgb {
    float r = 0, g = 0, b = 0;
};
Rgb rgb_of(std::uint32_t p) {
    return {float((p >> 16) & 0xFF), float((p >> 8) & 0xFF), float(p & 0xFF)};
}
Rgb operator+(Rgb a, Rgb b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
Rgb operator-(Rgb a, Rgb b) {
    return {a.r - b.r, a.g - b.g, a.b - b.b};
}
Rgb operator*(Rgb a, float s) {
    return {a.r * s, a.g * s, a.b * s};
}
Rgb clamp255(Rgb a) {
    return {std::clamp(a.r, 0.f, 255.f), std::clamp(a.g, 0.f, 255.f), std::clamp(a.b, 0.f, 255.f)};
}

// A picture as the samplers see it: clamped at its edges.
struct Picture {
    // A reference, not a copy: the vector must outlive the Picture.
    const std::vector<std::uint32_t>& pixels;
    int width, height;

    // Coordinates outside the picture take the nearest edge texel, so x = -1 reads column 0. The
    // filters below rely on this for their taps beyond the border.
    Rgb texel(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return rgb_of(pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
    }
    Rgb nearest(float u, float v) const {
        return texel(int(std::floor(u * float(width))), int(std::floor(v * float(height))));
    }
    // Texel centres lie at half positions, hence the 0.5 taken off. In a picture 4 wide, u = 0.5
    // gives x = 1.5, so columns 1 and 2 count half each; at u = 0.375 x is 1 and column 1 is
    // returned unmixed.
    Rgb linear(float u, float v) const {
        const float x = u * float(width) - 0.5f, y = v * float(height) - 0.5f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        return (texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx) * (1 - fy) +
               (texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx) * fy;
    }
};

// The largest difference of one channel between the capture inside the box and the model.
template <typename Model>
float worst_difference(const std::vector<std::uint32_t>& capture, int client_width, const gl::Box& box,
                       Model model, int* worst_x = nullptr, int* worst_y = nullptr) {
    float worst = 0;
    // The box may start left of or above the client, and the loops skip that part while u and v
    // are still measured from the box's true corner. The right side is cut at the client's width;
    // the capture's height is not known here, so the box must not reach below it.
    for (int y = std::max(0, box.y); y < box.y + box.height; ++y)
        for (int x = std::max(0, box.x); x < box.x + box.width && x < client_width; ++x) {
            // Samples at the pixel's centre, as the rasteriser does: in a box 640 wide the first
            // pixel has u = 0.5 / 640.
            const float u = (float(x - box.x) + 0.5f) / float(box.width);
            const float v = (float(y - box.y) + 0.5f) / float(box.height);
            const Rgb want = model(u, v);
            const Rgb got = rgb_of(capture[std::size_t(y) * std::size_t(client_width) + std::size_t(x)]);
            const float d =
                std::max({std::fabs(got.r - want.r), std::fabs(got.g - want.g), std::fabs(got.b - want.b)});
            if (d > worst) {
                worst = d;
                // The two position pointers go together: worst_y is written whenever worst_x is
                // given.
                if (worst_x)
                    *worst_x = x, *worst_y = y;
            }
        }
    return worst;
}

// There is no bounds check, so the tests assert the capture's size before they read from it.
std::uint32_t at(const std::vector<std::uint32_t>& capture, int width, int x, int y) {
    return capture[std::size_t(y) * std::size_t(width) + std::size_t(x)];
}

// Tests call start() to open a presenter and then draw through it. The unique_ptr closes it at the
// end of the test, or earlier where a test opens several in turn.
class PresenterGl : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display no window can be opened, so the test is skipped rather than failed.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        present::testing::reset_movie_log();
        // Each test's first presenter makes the share group, as the first of a process does.
        gs_test::fresh_presentation();
    }
    // Starts the presenter; the test stops when there is no OpenGL 4.5 core context.
    void start(int width, int height, present::testing::Seams seams = {}) {
        // The new presenter is built before the assignment destroys an old one, and both use the
        // same global state. A test that starts several therefore resets the pointer first.
        presenter = std::make_unique<PresenterThread>(width, height, std::move(seams));
        // A failed ASSERT returns from this helper and not from the test, which is why the callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(presenter->started()) << presenter->error();
        ASSERT_NE(presenter->renderer().find("4.5"), std::string::npos) << presenter->renderer();
        client_width = width;
        client_height = height;
    }
    std::unique_ptr<PresenterThread> presenter;
    int client_width = 0, client_height = 0;
};

// ---- Where the picture goes

TEST(PresenterViewport, TheViewportOfEachAspectAndSource) {
    struct Row {
        const char* rule;
        int client_width, client_height, source_width, source_height, scale, aspect_ratio;
        present::MovieBox box; // crops when not empty
        gl::Box want;
    };
    const present::MovieBox none;
    // 16:9 in 1920 x 1200 is 1080 high, and half of the 120 lines left is y 60. The integer factor
    // is the smaller of 1920 / 640 = 3 and 1080 / 448 = 2, hence 1280 x 896. With scale 4 the
    // source 2560 x 1792 counts as 640 x 448. The cropping box is 0.6 x 0.7, so its height
    // decides: 1920 / 0.7 is 2743 and 1080 / 0.7 is 1543, moved so that the box's middle (0.5,
    // 0.45) lies at the client's middle.
    const Row rows[] = {
        {"16:9 fills a 16:9 client", 1920, 1080, 640, 448, 1, 0, none, {0, 0, 1920, 1080}},
        {"16:9 in 1920 x 1200 is 1080 high at y 60", 1920, 1200, 640, 448, 1, 0, none, {0, 60, 1920, 1080}},
        {"4:3 in 16:9 has bars left and right", 1920, 1080, 640, 448, 1, 1, none, {240, 0, 1440, 1080}},
        {"4:3 fills a 4:3 client", 640, 480, 640, 448, 1, 1, none, {0, 0, 640, 480}},
        {"integer scale: 640 x 448 is 1280 x 896 at (320, 92)",
         1920,
         1080,
         640,
         448,
         1,
         2,
         none,
         {320, 92, 1280, 896}},
        {"integer scale: a larger picture keeps factor 1 and is cut",
         1920,
         1080,
         2048,
         1200,
         1,
         2,
         none,
         {-64, -60, 2048, 1200}},
        {"integer scale: a 4x GPU picture counts its console pixels",
         1920,
         1080,
         2560,
         1792,
         4,
         2,
         none,
         {320, 92, 1280, 896}},
        {"stretch fills the client", 1920, 1080, 640, 448, 1, 3, none, {0, 0, 1920, 1080}},
        {"a box lower than the middle crops to its own middle",
         1920,
         1080,
         640,
         448,
         1,
         0,
         {0.2f, 0.1f, 0.8f, 0.8f},
         {-412, -155, 2743, 1543}},
    };
    for (const Row& r : rows) {
        // An empty box has its minimum above its maximum, and the viewport function is then given
        // a null pointer, meaning no crop.
        const bool crops = r.box.min_x < r.box.max_x;
        const gl::Box got =
            present::PictureViewport(r.client_width, r.client_height, r.source_width, r.source_height,
                                     r.scale, r.aspect_ratio, crops ? &r.box : nullptr);
        EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height),
                  std::tie(r.want.x, r.want.y, r.want.width, r.want.height))
            << r.rule << ": " << got.x << ", " << got.y << ", " << got.width << " x " << got.height;
    }
}

// Two separate rules are held here: which boxes are worth a crop, and how the four words of a
// measurement become fractions of the picture.
TEST(PresenterViewport, WhichBoxesCropAndWhatTheBoundsWordsMeasure) {
    struct Row {
        const char* rule;
        present::MovieBox box;
        bool crops;
    };
    // The box must leave out enough and must not be a mere strip. 0.6 * 0.75 covers 45 % and
    // crops; 0.99 * 0.99 covers 98 % and would gain nothing; a box 0.2 wide is refused although it
    // has the full height.
    const Row rows[] = {
        {"60 % x 75 % crops", {0.2f, 0.125f, 0.8f, 0.875f}, true},
        {"98 % of the area does not", {0.005f, 0.005f, 0.995f, 0.995f}, false},
        {"20 % of the width does not", {0.4f, 0.0f, 0.6f, 1.0f}, false},
        {"the empty box does not", {}, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(present::BoxCrops(r.box), r.crops) << r.rule;

    present::MovieBox measured;
    // All bits set is what the words hold when no content was found. Read as a complemented
    // maximum it means 0, which lies below the minimum, so there is no box.
    const std::uint32_t black[4] = {~0u, ~0u, ~0u, ~0u};
    EXPECT_FALSE(present::MeasuredBox(black, 640, 448, measured)) << "an all-black picture has no box";
    // The largest sampled x and y are kept complemented; +4 covers their sampling cell, held at 1.
    const std::uint32_t words[4] = {128, 56, ~508u, ~444u};
    ASSERT_TRUE(present::MeasuredBox(words, 640, 448, measured));
    // 128 / 640 is 0.2 and 56 / 448 is 0.125. On the far side 508 + 4 = 512 gives 512 / 640 = 0.8,
    // and 444 + 4 = 448 gives exactly 1.
    EXPECT_FLOAT_EQ(measured.min_x, 0.2f);
    EXPECT_FLOAT_EQ(measured.min_y, 0.125f);
    EXPECT_FLOAT_EQ(measured.max_x, 0.8f);
    EXPECT_FLOAT_EQ(measured.max_y, 1.0f);
}

TEST(PresenterViewport, TheParamsOfTheSettings) {
    qor::Settings s;
    s.filter = 2;
    s.sharpen = 7; // AND 3: high
    s.scanlines = 9;
    s.antialiasing = 2;
    const present::Params p = present::MakeParams(640, 448, {0, 0, 1280, 896}, s);
    EXPECT_EQ(std::vector<float>(p.src_size, p.src_size + 4),
              (std::vector<float>{640, 448, 1 / 640.f, 1 / 448.f}));
    EXPECT_EQ(std::vector<float>(p.dst_size, p.dst_size + 2), (std::vector<float>{1280, 896}));
    // The four values are the filter, the sharpening amount, the scanline strength and the split
    // flag. Scanlines 9 gives 0.7, the strongest level, so it is held at the top and not masked as
    // sharpening is: 9 AND 3 would be 1 and give 0.35.
    EXPECT_EQ(std::vector<float>(p.prm, p.prm + 4), (std::vector<float>{2, 1.1f, 0.7f, 1}));
    s.antialiasing = 1;
    EXPECT_EQ(present::MakeParams(640, 448, {0, 0, 1280, 896}, s).prm[3], 0.0f)
        << "only 2 splits the picture";
}

// ---- The GL layer

TEST_F(PresenterGl, BrokenSourcesReturnTheirLogs) {
    ASSERT_NO_FATAL_FAILURE(start(64, 64));
    // The shaders are built on the presenter's thread because GL calls need a current context, and
    // the test's own thread has none.
    presenter->run([] {
        struct Row {
            const char* rule;
            std::vector<gl::StageSource> stages;
            const char* log_start;
        };
        const std::string_view no_main = "void notmain() {}\n";
        const std::string_view reads_missing =
            "in vec2 nowhere; out vec4 c; void main() { c = vec4(nowhere, 0, 1); }\n";
        const std::string_view writes_nothing = "void main() { gl_Position = vec4(0); }\n";
        // Each row fails at one stage of the build, and the log must begin with that stage's name.
        // The last row compiles both shaders, so its input that no output feeds can only be found
        // by the linker.
        const Row rows[] = {
            {"a vertex shader that does not compile",
             {{gl::Stage::vertex, {"this is not GLSL"}}},
             "vertex shader: "},
            {"a pixel shader that does not compile",
             {{gl::Stage::fragment, {present::shaders::common, "vec4 x = ;"}}},
             "pixel shader: "},
            {"a compute shader that does not compile",
             {{gl::Stage::compute, {"layout(local_size_x = 1) in; x"}}},
             "compute shader: "},
            {"a program without main does not link", {{gl::Stage::fragment, {no_main}}}, "link: "},
            {"stages that do not meet do not link",
             {{gl::Stage::vertex, {writes_nothing}}, {gl::Stage::fragment, {reads_missing}}},
             "link: "},
        };
        for (const Row& r : rows) {
            std::string log;
            EXPECT_EQ(gl::BuildProgram(r.stages, &log), 0u) << r.rule;
            // Searching backwards from position 0 can match at the start alone, so this asks
            // whether the log begins with the prefix.
            EXPECT_EQ(log.rfind(r.log_start, 0), 0u) << r.rule << ": " << log;
            EXPECT_GT(log.size(), std::string_view(r.log_start).size())
                << r.rule << ": the driver's log is kept";
        }
    });
}

// A texture drawn by the GS context on this thread, read by the presenter's context on its thread, by
// the read-back context on a third, and drawn again once the game window is gone.
TEST_F(PresenterGl, TheShareGroupsContextsOnTheirThreads) {
    ASSERT_NO_FATAL_FAILURE(start(64, 64));
    std::string error;
    // Makes the GS context current on the test's thread, so the GL calls below run here while the
    // presenter's context stays on its own thread.
    ASSERT_TRUE(present::CreateDevice(&error)) << error;
    constexpr int size = 16;
    std::vector<std::uint32_t> want(size * size);
    // Red grows with x and blue with y in steps of 16, so the 256 texels all differ and a swapped
    // axis or channel is noticed.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            want[std::size_t(y * size + x)] =
                0xFF000000u | std::uint32_t(x * 16) << 16 | std::uint32_t(y * 16);
    gl::Texture texture = gl::Texture::Create(GL_RGBA8, size, size);
    ASSERT_TRUE(texture.valid());
    GLuint framebuffer = 0;
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture.id(), 0);
    // "Drawn": each texel written by a scissored clear of the framebuffer.
    auto draw_into = [&](std::uint32_t xor_mask) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glEnable(GL_SCISSOR_TEST);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // With mask 0 the picture itself is drawn; with 0x00FFFFFF each colour is inverted
                // and the alpha kept.
                const std::uint32_t p = want[std::size_t(y * size + x)] ^ xor_mask;
                glScissor(x, y, 1, 1);
                glClearColor(float((p >> 16) & 0xFF) / 255, float((p >> 8) & 0xFF) / 255,
                             float(p & 0xFF) / 255, 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        // The scissor is context state and would cut later clears to the last texel.
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    draw_into(0);
    // The fence marks the end of the drawing commands, so the presenter on the other context has
    // something to wait for before it samples the texture.
    present::GpuPicture picture{texture, gl::Fence::Insert(), size, size, 1};

    // The presenter samples it exactly: nearest at 4x, stretched over a 64 x 64 client.
    present::FrameInput in = frame_of({}, 0, 0, 2, 3);
    // The CPU picture is empty, so what the capture shows can only come from the GPU texture.
    in.gpu = &picture;
    const std::vector<std::uint32_t> capture = presenter->frame(in);
    ASSERT_EQ(capture.size(), 64u * 64u);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            wrong += at(capture, 64, x, y) != want[std::size_t((y / 4) * size + x / 4)];
    EXPECT_EQ(wrong, 0);

    // The read-back context reads while the GS context stays current here.
    std::vector<std::uint32_t> read(want.size());
    // The scope makes the read-back context current on this third thread. A failed ASSERT in the
    // lambda leaves just the lambda; the buffer then stays zero and the comparison after the join
    // fails as well.
    std::thread reader([&] {
        present::ReadbackScope scope;
        ASSERT_TRUE(scope.valid());
        // Bytes in the order B, G, R, A form 0xAARRGGBB in a little-endian word, the layout of the
        // expected pixels.
        glGetTextureImage(texture.id(), 0, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(read.size() * 4), read.data());
    });
    reader.join();
    EXPECT_EQ(read, want);

    // The window and the presenter end; the GS context goes on drawing.
    picture = {};
    presenter->close();
    // The inverted picture differs from the old one at each texel, so stale contents cannot pass.
    // Texel 5 was 0xFF500000 and must now read 0xFFAFFFFF.
    draw_into(0x00FFFFFFu);
    glFinish();
    glGetTextureImage(texture.id(), 0, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(read.size() * 4), read.data());
    EXPECT_EQ(read[5], want[5] ^ 0x00FFFFFFu);
    // The framebuffer and the texture are deleted while the context is still current; releasing
    // the context comes last.
    glDeleteFramebuffers(1, &framebuffer);
    texture.reset();
    present::ReleaseGsContext();
}

// The last release of a texture on a thread without a context waits for one that has it.
TEST_F(PresenterGl, ATextureReleasedWithoutAContextIsDeletedLater) {
    ASSERT_NO_FATAL_FAILURE(start(64, 64));
    gl::Texture texture;
    presenter->run([&] { texture = gl::Texture::Create(GL_RGBA8, 8, 8); });
    ASSERT_TRUE(texture.valid());
    const GLuint id = texture.id();
    // The handle is moved into the thread, so its reset() is the last release and happens where no
    // context is current. The lambda is mutable because a captured value is const otherwise.
    std::thread([t = std::move(texture)]() mutable { t.reset(); }).join();
    EXPECT_EQ(gl::testing::pending_deletions(), 1u);
    // Drawing any frame, even one without a source, gives the presenter's context the chance to
    // delete what was queued.
    presenter->frame(frame_of({}, 0, 0, 2, 3));
    EXPECT_EQ(gl::testing::pending_deletions(), 0u);
    // The name is asked for on the presenter's thread, as glIsTexture needs a context of the share
    // group.
    presenter->run([&] { EXPECT_FALSE(glIsTexture(id)); });
}

// ---- Pictures in the window

TEST_F(PresenterGl, BarsAndNearestBlocks) {
    ASSERT_NO_FATAL_FAILURE(start(640, 480));
    const auto source = random_picture(320, 180, 1);
    // 16:9 in 4:3: 640 x 360 at y 60, bars above and below.
    const auto capture = presenter->frame(frame_of(source, 320, 180, 2, 0));
    ASSERT_EQ(capture.size(), 640u * 480u);
    int wrong_bars = 0, wrong_blocks = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::uint32_t got = at(capture, 640, x, y);
            // The picture covers rows 60 to 419. Inside it each source texel fills 2 x 2 pixels,
            // so pixel (5, 63) must equal texel (2, 1).
            if (y < 60 || y >= 420)
                wrong_bars += got != opaque_black;
            else
                wrong_blocks += got != (0xFF000000u | source[std::size_t((y - 60) / 2 * 320 + x / 2)]);
        }
    EXPECT_EQ(wrong_bars, 0);
    EXPECT_EQ(wrong_blocks, 0);
}

TEST_F(PresenterGl, SharpBilinearCopiesAtOneAndKeepsTexelsFlat) {
    ASSERT_NO_FATAL_FAILURE(start(640, 480));
    struct Row {
        const char* rule;
        int width, height, aspect_ratio;
        gl::Box box;
    };
    // 200 x 150 fits three times into 640 x 480 in both directions, giving 600 x 450 at (20, 15).
    // At whole factors the sharp filter has to reproduce the texels without any blending, so the
    // comparison is exact.
    const Row rows[] = {
        {"at 1x an exact copy", 640, 480, 3, {0, 0, 640, 480}},
        {"at 3x flat 3 x 3 blocks", 200, 150, 2, {20, 15, 600, 450}},
    };
    for (const Row& r : rows) {
        const auto source = random_picture(r.width, r.height, 2);
        const auto capture = presenter->frame(frame_of(source, r.width, r.height, 0, r.aspect_ratio));
        ASSERT_EQ(capture.size(), 640u * 480u);
        const int k = r.box.width / r.width;
        int wrong = 0;
        for (int y = 0; y < r.box.height; ++y)
            for (int x = 0; x < r.box.width; ++x)
                wrong += at(capture, 640, r.box.x + x, r.box.y + y) !=
                         (0xFF000000u | source[std::size_t((y / k) * r.width + x / k)]);
        EXPECT_EQ(wrong, 0) << r.rule;
    }
}

TEST_F(PresenterGl, SharpBilinearAtTwoAndAHalfBlendsOnlyAcrossTexelEdges) {
    ASSERT_NO_FATAL_FAILURE(start(640, 480));
    // Columns alternately white and black, 256 x 192 stretched to 640 x 480.
    std::vector<std::uint32_t> source(256 * 192);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x)
            source[std::size_t(y * 256 + x)] = x % 2 ? 0 : 0x00FFFFFFu;
    const auto capture = presenter->frame(frame_of(source, 256, 192, 0, 3));
    ASSERT_EQ(capture.size(), 640u * 480u);
    // Per 5 output pixels (2 texels): x 1 and 3 sit inside a texel, x 2 on its edge.
    for (int x = 10; x < 630; x += 5) {
        const int row = 240;
        EXPECT_EQ(at(capture, 640, x + 1, row) & 0xFFFFFF, 0xFFFFFFu) << "x " << x + 1;
        EXPECT_EQ(at(capture, 640, x + 3, row) & 0xFFFFFF, 0u) << "x " << x + 3;
        const float edge = rgb_of(at(capture, 640, x + 2, row)).g;
        EXPECT_NEAR(edge, 127.5f, 1.5f) << "x " << x + 2 << " takes half of each";
    }
    // Everything else against the formula.
    const Picture pic{source, 256, 192};
    const float worst = worst_difference(capture, 640, {0, 0, 640, 480}, [&](float u, float v) {
        // The flat part of a texel reaches r to either side of its centre. With scale 2, r is
        // 0.25: position 0.6 lies within it and is moved to the centre 0.5, while position 1.0
        // stays on the edge. The scale is the whole part of 2.5.
        auto sharp = [](float uv, float size, float scale) {
            const float t = uv * size;
            float f = t - std::floor(t) - 0.5f;
            const float r = 0.5f - 0.5f / scale;
            f = (f - std::clamp(f, -r, r)) * scale + 0.5f;
            return (std::floor(t) + f) / size;
        };
        return pic.linear(sharp(u, 256, 2), sharp(v, 192, 2));
    });
    EXPECT_LE(worst, 2.0f);
}

TEST_F(PresenterGl, LargerPicturesAverageUpToFourByFourTaps) {
    struct Row {
        const char* rule;
        int client_width, client_height, width, height, taps;
    };
    // The number of taps each way is the ratio rounded up, with 4 as the limit: 1.5 gives 2 and 5
    // gives 4.
    const Row rows[] = {
        {"ratio 1.5 averages 2 x 2", 1280, 896, 1920, 1344, 2},
        {"ratio 5 averages 4 x 4", 640, 480, 3200, 2400, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rule);
        ASSERT_NO_FATAL_FAILURE(start(r.client_width, r.client_height));
        const auto source = random_picture(r.width, r.height, 3);
        const auto capture = presenter->frame(frame_of(source, r.width, r.height, 2, 3));
        ASSERT_EQ(capture.size(), std::size_t(r.client_width) * std::size_t(r.client_height));
        const Picture pic{source, r.width, r.height};
        const float ratio_x = float(r.width) / float(r.client_width);
        const float ratio_y = float(r.height) / float(r.client_height);
        auto model = [&](int n) {
            return [&, n](float u, float v) {
                Rgb sum;
                // The taps are spread evenly over the area one output pixel covers. With n = 2 and
                // a ratio of 1.5 they lie 0.375 texels to either side of the centre.
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i)
                        sum =
                            sum +
                            pic.linear(u + ((float(i) + 0.5f) / float(n) - 0.5f) * ratio_x / float(r.width),
                                       v + ((float(j) + 0.5f) / float(n) - 0.5f) * ratio_y / float(r.height));
                return sum * (1.0f / float(n * n));
            };
        };
        const gl::Box all{0, 0, r.client_width, r.client_height};
        EXPECT_LE(worst_difference(capture, r.client_width, all, model(r.taps)), 2.0f);
        // One tap fewer each way is another picture: the count is what the model says.
        EXPECT_GT(worst_difference(capture, r.client_width, all, model(r.taps - 1)), 8.0f);
        // The old window must be gone before start() opens the next, as both use the same global
        // seams.
        presenter.reset();
    }
}

TEST_F(PresenterGl, SharpeningAndScanlinesFollowTheirFormulas) {
    ASSERT_NO_FATAL_FAILURE(start(640, 480));
    struct Row {
        const char* rule;
        int height; // 320 wide, stretched over 640 x 480
        int filter, sharpen, scanlines;
    };
    // Nearest where no output pixel samples a texel edge; bilinear at 1.5x, where some do.
    const Row rows[] = {
        {"sharpen medium at 2x", 240, 2, 2, 0},
        {"sharpen high at 2x", 240, 2, 3, 0},
        {"strong scanlines at 2x show at half strength", 240, 2, 0, 2},
        {"light scanlines and sharpening at 2x", 240, 2, 1, 1},
        {"no scanlines at 1.5x", 320, 1, 0, 2},
    };
    // Indexed by the setting, with 0 meaning off. The values are repeated here so that the shader
    // is held against numbers of its own.
    constexpr float sharpen_amount[] = {0, 0.35f, 0.7f, 1.1f};
    constexpr float scanline_strength[] = {0, 0.35f, 0.7f};
    for (const Row& r : rows) {
        const auto source = random_picture(320, r.height, 4);
        present::FrameInput in = frame_of(source, 320, r.height, r.filter, 3);
        in.settings.sharpen = r.sharpen;
        in.settings.scanlines = r.scanlines;
        const auto capture = presenter->frame(in);
        ASSERT_EQ(capture.size(), 640u * 480u);
        const Picture pic{source, 320, r.height};
        const float tx = 1.0f / 320, ty = 1.0f / float(r.height);
        // Scanlines fade in between 1.5x and 2.5x. At 2x strong scanlines give 0.7 * (2 - 1.5) =
        // 0.35, half their strength, and at 1.5x the factor is exactly 0.
        const float amount =
            scanline_strength[r.scanlines] * std::clamp(480.0f / float(r.height) - 1.5f, 0.f, 1.f);
        if (r.height == 320) {
            // At 1.5x the scanlines leave the picture exactly as without them.
            EXPECT_EQ(amount, 0.0f);
            present::FrameInput plain = in;
            plain.settings.scanlines = 0;
            EXPECT_EQ(presenter->frame(plain), capture) << r.rule;
        }
        const float worst = worst_difference(capture, 640, {0, 0, 640, 480}, [&](float u, float v) {
            // Both sharpening and the plain picture go through the frame's own filter, so the
            // neighbours are sampled as the shader samples them.
            auto fetch = [&](float fu, float fv) {
                return r.filter == 2 ? pic.nearest(fu, fv) : pic.linear(fu, fv);
            };
            Rgb col = fetch(u, v);
            if (r.sharpen) {
                const Rgb n = fetch(u + tx, v) + fetch(u - tx, v) + fetch(u, v + ty) + fetch(u, v - ty);
                // Adds the difference between the pixel and the mean of its four neighbours, which
                // leaves flat areas unchanged. The result is clamped before the scanlines darken
                // it; clamping later would give other values where sharpening overshoots.
                col = clamp255(col + (col - n * 0.25f) * sharpen_amount[r.sharpen]);
            }
            if (amount > 0) {
                const float t = v * float(r.height);
                // s is 1 in the middle of a source line and 0 on its border. At 2x the samples lie
                // at 0.25 and 0.75, where s is 0.5. The last factor returns some brightness: with
                // amount 0.35 the colour is multiplied by 0.825 * 1.0875, about 0.9.
                const float s = 0.5f + 0.5f * std::cos(6.2831853f * (t - std::floor(t) - 0.5f));
                col = col * ((1 + (s - 1) * amount) * (1 + 0.25f * amount));
            }
            return clamp255(col);
        });
        // Bilinear taps carry the sampler's own rounding of the weights.
        EXPECT_LE(worst, r.filter == 2 ? 1.0f : 2.0f) << r.rule;
    }
}

// The variants of PSFrame built for each frame's settings draw what the general one draws.
TEST_F(PresenterGl, EachFrameShaderVariantDrawsAsTheGeneralOne) {
    struct Row {
        const char* rule;
        int width, height, filter, sharpen, scanlines;
    };
    // The source sizes decide which path runs in a 640 x 480 window: 1280 x 960 is larger and is
    // averaged, the others are enlarged. 160 and 120 lines give 3x and 4x, where scanlines have
    // their full strength.
    const Row rows[] = {
        {"box filter", 1280, 960, 0, 0, 0},       {"sharp bilinear", 200, 150, 0, 0, 0},
        {"bilinear", 256, 192, 1, 0, 0},          {"nearest", 320, 240, 2, 0, 0},
        {"sharpening", 320, 240, 0, 3, 0},        {"scanlines", 213, 160, 1, 0, 2},
        {"both, box filter", 1280, 960, 2, 1, 1}, {"both, nearest", 160, 120, 2, 2, 2},
    };
    std::vector<std::vector<std::uint32_t>> variant, general;
    // The seam that forces the general shader is fixed at start, so all rows are drawn by one
    // presenter first and then again by another.
    for (const bool use_general : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(
            start(640, 480, seams_with([&](Seams& s) { s.general_frame = use_general; })));
        for (const Row& r : rows) {
            const std::vector<std::uint32_t> source = random_picture(r.width, r.height, 9);
            present::FrameInput in = frame_of(source, r.width, r.height, r.filter, 3);
            in.settings.sharpen = r.sharpen;
            in.settings.scanlines = r.scanlines;
            (use_general ? general : variant).push_back(presenter->frame(in));
        }
        presenter.reset();
    }
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        ASSERT_EQ(variant[i].size(), 640u * 480u) << rows[i].rule;
        // EXPECT_TRUE is used on the comparison so that a failure does not print two pictures of
        // 307200 pixels.
        EXPECT_TRUE(variant[i] == general[i]) << rows[i].rule;
    }
}

TEST_F(PresenterGl, FxaaKeepsFlatAndFaintPicturesAndTheSplitsLeftHalf) {
    ASSERT_NO_FATAL_FAILURE(start(640, 480));
    std::vector<std::uint32_t> flat(640 * 480, 0x00406080u), faint = flat, edge(640 * 480);
    std::mt19937 random(5);
    // Grey values from 0x64 to 0x67 differ by at most 3 / 255, about 0.012, so FXAA must not see
    // an edge.
    for (std::uint32_t& p : faint)
        p = 0x00646464u + (random() % 4) * 0x010101u; // a range below 0.0312
    // The edge runs from near x 2 in the top row to the right border in the bottom row, crossing
    // both halves, so each half has pixels that can change.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            edge[std::size_t(y * 640 + x)] = x * 3 > y * 4 + 7 ? 0x00FFFFFFu : 0; // a steep diagonal
    struct Row {
        const char* rule;
        const std::vector<std::uint32_t>& source;
        int antialiasing;
        int changed_left, changed_right; // -1: some
    };
    const Row rows[] = {
        {"a flat picture stays", flat, 1, 0, 0},
        {"a faint picture stays", faint, 1, 0, 0},
        {"a hard edge is smoothed", edge, 1, -1, -1},
        {"the split keeps the left half", edge, 2, 0, -1},
    };
    for (const Row& r : rows) {
        present::FrameInput in = frame_of(r.source, 640, 480, 2, 3);
        // The same input without antialiasing is the yardstick, so whatever else the presenter
        // does to the picture cancels out.
        const auto plain = presenter->frame(in);
        in.settings.antialiasing = r.antialiasing;
        const auto smoothed = presenter->frame(in);
        ASSERT_EQ(plain.size(), smoothed.size());
        int left = 0, right = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                (x < 320 ? left : right) += at(plain, 640, x, y) != at(smoothed, 640, x, y);
        auto check = [&](int changed, int want, const char* half) {
            if (want < 0)
                EXPECT_GT(changed, 0) << r.rule << ", " << half;
            else
                EXPECT_EQ(changed, want) << r.rule << ", " << half;
        };
        check(left, r.changed_left, "left");
        check(right, r.changed_right, "right");
    }
}

// Every texture holds its top row first: a red top half shows at the window's top and is the FXAA
// target's first row.
TEST_F(PresenterGl, TheTopRowStaysOnTopThroughFxaa) {
    ASSERT_NO_FATAL_FAILURE(start(640, 480));
    std::vector<std::uint32_t> source(320 * 240, 0x000000FFu);
    // The first 120 of 240 rows are red, and the rest stay blue.
    std::fill(source.begin(), source.begin() + 320 * 120, 0x00FF0000u);
    present::FrameInput in = frame_of(source, 320, 240, 2, 3);
    in.settings.antialiasing = 1;
    const auto capture = presenter->frame(in);
    ASSERT_EQ(capture.size(), 640u * 480u);
    EXPECT_EQ(at(capture, 640, 10, 0), 0xFFFF0000u);
    EXPECT_EQ(at(capture, 640, 10, 479), 0xFF0000FFu);
    // The target is read on the presenter's thread because it belongs to its context. It has the
    // source's size, 320 x 240, and not the window's, so index 239 * 320 is the first pixel of its
    // last row.
    presenter->run([] {
        std::int32_t w = 0, h = 0;
        const auto target = present::testing::read_fxaa_target(w, h);
        ASSERT_EQ(w, 320);
        ASSERT_EQ(h, 240);
        EXPECT_EQ(target[0] & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(target[std::size_t(239 * 320)] & 0xFFFFFF, 0x0000FFu);
    });
}

TEST_F(PresenterGl, ThePremultipliedOverlayAndPicturesWithoutASource) {
    ASSERT_NO_FATAL_FAILURE(start(640, 480));
    // Half-covering white, premultiplied: 0x80 of white over the picture's half.
    const std::vector<std::uint32_t> overlay(640 * 480, 0x80808080u), small(320 * 240, 0x80808080u);
    const std::vector<std::uint32_t> red(640 * 480, 0x00FF0000u);

    // An empty vector becomes a null pixel pointer, so this frame has neither a picture nor an
    // overlay.
    present::FrameInput in = frame_of({}, 0, 0, 2, 3);
    auto capture = presenter->frame(in);
    ASSERT_EQ(capture.size(), 640u * 480u);
    EXPECT_EQ(std::count(capture.begin(), capture.end(), opaque_black), 640 * 480)
        << "no source: opaque black";

    in.overlay_pixels = overlay.data();
    in.overlay_width = 640;
    in.overlay_height = 480;
    in.overlay_changed = true;
    capture = presenter->frame(in);
    EXPECT_NEAR(rgb_of(at(capture, 640, 100, 100)).r, 128, 1) << "the overlay over black";

    in = frame_of(red, 640, 480, 2, 3);
    in.overlay_pixels = overlay.data();
    in.overlay_width = 640;
    in.overlay_height = 480;
    in.overlay_changed = true;
    capture = presenter->frame(in);
    const Rgb got = rgb_of(at(capture, 640, 300, 200));
    // Premultiplied blending adds the overlay as it stands to the picture times (1 - alpha). Red
    // gives 128 + 255 * 127 / 255 = 255, while green and blue have nothing below them and stay at
    // 128. An overlay multiplied by its alpha again would give 64 there.
    EXPECT_NEAR(got.r, 128 + 255 * (1 - 128 / 255.0), 1);
    EXPECT_NEAR(got.g, 128, 1);
    EXPECT_NEAR(got.b, 128, 1);

    // An overlay of another size than the client is not drawn.
    in.overlay_pixels = small.data();
    in.overlay_width = 320;
    in.overlay_height = 240;
    capture = presenter->frame(in);
    EXPECT_EQ(at(capture, 640, 300, 200), 0xFFFF0000u);
}

TEST_F(PresenterGl, AMinimisedWindowIsNeitherDrawnNorSwapped) {
    bool minimised = false;
    ASSERT_NO_FATAL_FAILURE(
        start(640, 480, seams_with([&](Seams& s) { s.minimised = [&] { return minimised; }; })));
    const auto source = random_picture(64, 64, 6);
    // A first visible frame shows that this input does draw, so the empty result below comes from
    // the minimised state.
    EXPECT_FALSE(presenter->frame(frame_of(source, 64, 64, 2, 3)).empty());
    minimised = true;
    const std::uint64_t swaps = present::testing::swaps();
    EXPECT_TRUE(presenter->frame(frame_of(source, 64, 64, 2, 3)).empty());
    EXPECT_EQ(present::testing::swaps(), swaps);
}

TEST_F(PresenterGl, BadSizesAreDrawnOrSkippedWithoutAGlError) {
    struct Row {
        const char* rule;
        int client, width, height;
        bool drawn_source; // the picture shows (else black)
    };
    const Row rows[] = {
        {"a 1 x 1 source", 64, 1, 1, true},
        {"a 4096 x 4096 source", 64, 4096, 4096, true},
        {"a source 0 wide is not uploaded", 64, 0, 16, false},
        {"a source of negative height is not uploaded", 64, 16, -3, false},
        {"a 1-pixel client", 1, 16, 16, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rule);
        ASSERT_NO_FATAL_FAILURE(start(r.client, r.client));
        // A size of 0 or less must not be multiplied as unsigned, where -3 would become huge. The
        // count stays 0, and frame_of() then passes a null pointer with the odd size.
        const std::size_t count =
            r.width > 0 && r.height > 0 ? std::size_t(r.width) * std::size_t(r.height) : 0;
        const std::vector<std::uint32_t> source(count, 0x0000FF00u);
        const auto capture = presenter->frame(frame_of(source, r.width, r.height, 1, 3));
        ASSERT_EQ(capture.size(), std::size_t(r.client) * std::size_t(r.client));
        // Stretching fills the client, so the first pixel already tells the picture's green from
        // the black of a frame without a source. This also holds for the 1-pixel client.
        EXPECT_EQ(capture[0], r.drawn_source ? 0xFF00FF00u : opaque_black);
        presenter.reset();
    }
}

TEST_F(PresenterGl, TheSwapIntervalIsAskedOncePerChange) {
    std::vector<int> asked;
    ASSERT_NO_FATAL_FAILURE(
        start(64, 64, seams_with([&](Seams& s) { s.interval = [&](int i) { asked.push_back(i); }; })));
    // The repeated values bring no new request. The final 3 adds none either, so it counts as the
    // same interval as the 1 before it.
    for (int vsync : {1, 1, 0, 0, 1, 3}) {
        present::FrameInput in = frame_of({}, 0, 0, 2, 3);
        in.settings.vsync = vsync;
        presenter->frame(in);
    }
    EXPECT_EQ(asked, (std::vector<int>{1, 0, 1}));
}

// ---- Failures

TEST_F(PresenterGl, FailingOptionalEntriesSwitchTheirFeatureOff) {
    std::string log;
    // These two shaders are optional: start() must still succeed with both broken.
    ASSERT_NO_FATAL_FAILURE(start(640, 480, seams_with([](Seams& s) { s.broken = {"PSFxaa", "CSBounds"}; })));
    presenter->run([] {
        EXPECT_FALSE(present::testing::has_fxaa());
        EXPECT_FALSE(present::testing::has_movie_box());
    });
    std::vector<std::uint32_t> edge(640 * 480);
    // 640 is not a multiple of 3, so the white pixels shift from row to row and make edges that
    // FXAA would change if it ran.
    for (int i = 0; i < 640 * 480; i += 3)
        edge[std::size_t(i)] = 0x00FFFFFF;
    present::FrameInput in = frame_of(edge, 640, 480, 2, 1);
    const auto plain = presenter->frame(in);
    in.settings.antialiasing = 1;
    in.movie = 7;
    EXPECT_EQ(presenter->frame(in), plain) << "FXAA has no effect and the movie is not cropped";
}

// The parameter is the name of the shader entry to break; the instances below run the test for
// three names.
class PresenterRequiredEntry : public PresenterGl, public ::testing::WithParamInterface<const char*> {};

TEST_P(PresenterRequiredEntry, FailingFailsInitAndLeavesNoContext) {
    // Built directly and not through start(), which would assert that the presenter had started.
    PresenterThread failed(64, 64, seams_with([this](Seams& s) { s.broken = {GetParam()}; }));
    EXPECT_FALSE(failed.started());
    EXPECT_FALSE(present::CreateDevice()) << "a failed presenter leaves no context";
}
INSTANTIATE_TEST_SUITE_P(Entries, PresenterRequiredEntry, ::testing::Values("VS", "PSFrame", "PSOverlay"));

TEST_F(PresenterGl, WithoutAContextThereIsNoDevice) {
    PresenterThread failed(64, 64, seams_with([](Seams& s) { s.no_context = true; }));
    EXPECT_FALSE(failed.started());
    // The same text must come from the presenter and from CreateDevice, so either way the caller
    // learns the reason.
    EXPECT_EQ(failed.error(), "no OpenGL 4.5 context");
    std::string error;
    EXPECT_FALSE(present::CreateDevice(&error));
    EXPECT_EQ(error, "no OpenGL 4.5 context");
}

// ---- The movie box

// 640 x 448 black with a content rectangle of the given fractions.
std::vector<std::uint32_t> movie_picture(float x0, float y0, float x1, float y1) {
    std::vector<std::uint32_t> out(640 * 448, 0);
    // The fractions are cut to whole pixels: 0.2 to 0.8 of 640 covers columns 128 to 511. The
    // colour has no channel at 0, so it is clearly apart from the black border.
    for (int y = int(y0 * 448); y < int(y1 * 448); ++y)
        for (int x = int(x0 * 640); x < int(x1 * 640); ++x)
            out[std::size_t(y * 640 + x)] = 0x00C08040u;
    return out;
}

TEST_F(PresenterGl, AMoviesContentIsEnlargedUntilItTouchesTwoSides) {
    ASSERT_NO_FATAL_FAILURE(start(640, 480));
    const auto movie = movie_picture(0.2f, 0.125f, 0.8f, 0.875f);
    present::FrameInput in = frame_of(movie, 640, 448, 2, 0);
    in.movie = 3;
    std::vector<std::uint32_t> capture;
    // A measurement is read back some frames after it was started, so several frames are needed
    // before the box is known and used.
    for (int i = 0; i < 6; ++i)
        capture = presenter->frame(in);
    const present::MovieBox box = present::testing::movie_box();
    // The picture is measured on a grid of samples, so the edges are known to within a few pixels;
    // 0.01 of the width is 6.4 pixels.
    EXPECT_NEAR(box.min_x, 0.2f, 0.01f);
    EXPECT_NEAR(box.max_x, 0.8f, 0.01f);
    EXPECT_NEAR(box.min_y, 0.125f, 0.01f);
    EXPECT_NEAR(box.max_y, 0.875f, 0.01f);
    // 16:9 in 4:3: the content's width meets the window's; above and below stay black.
    EXPECT_NE(at(capture, 640, 1, 240), opaque_black);
    EXPECT_NE(at(capture, 640, 638, 240), opaque_black);
    EXPECT_EQ(at(capture, 640, 320, 0), opaque_black);

    struct Row {
        const char* rule;
        std::vector<std::uint32_t> picture;
    };
    const Row uncropped[] = {
        {"98 % of the area", movie_picture(0.005f, 0.005f, 0.995f, 0.995f)},
        {"20 % of the width", movie_picture(0.4f, 0.0f, 0.6f, 1.0f)},
    };
    for (const Row& r : uncropped) {
        present::FrameInput m = frame_of(r.picture, 640, 448, 2, 0);
        m.movie = 4;
        for (int i = 0; i < 6; ++i)
            capture = presenter->frame(m);
        // Movie 0 shows the same picture without any crop. Equal captures mean that the box
        // measured for movie 4 was not applied.
        m.movie = 0;
        m.frame_is_new = false;
        EXPECT_EQ(presenter->frame(m), capture) << r.rule << " is shown as without a movie";
    }
}

TEST_F(PresenterGl, TheBoxStartsAgainForEachMovieAndSize) {
    ASSERT_NO_FATAL_FAILURE(start(640, 480));
    const auto movie = movie_picture(0.2f, 0.125f, 0.8f, 0.875f);
    present::FrameInput in = frame_of(movie, 640, 448, 2, 0);
    // Draws the given number of frames under one movie number and returns the box after the last,
    // so a call with count 1 sees the state before any measurement is back.
    auto run_frames = [&](int movie_number, int count) {
        in.movie = movie_number;
        for (int i = 0; i < count; ++i)
            presenter->frame(in);
        return present::testing::movie_box();
    };
    EXPECT_LT(run_frames(1, 6).min_x, 0.5f);
    // An empty box has its minimum at 1, so a min_x of at least 1 is the sign of emptiness
    // throughout this test.
    EXPECT_GE(run_frames(0, 1).min_x, 1.0f) << "movie 0 empties the box";
    EXPECT_LT(run_frames(1, 6).min_x, 0.5f);
    // A new number starts again from the first frame's (still pending) measurement.
    EXPECT_GE(run_frames(2, 1).min_x, 1.0f) << "a new number starts an empty box";
    run_frames(2, 6);
    const auto smaller = movie_picture(0.0f, 0.0f, 1.0f, 1.0f);
    in = frame_of(std::vector<std::uint32_t>(smaller.begin(), smaller.begin() + 320 * 224), 320, 224, 2, 0);
    EXPECT_GE(run_frames(2, 1).min_x, 1.0f) << "a new size starts an empty box";

    const std::vector<std::uint32_t> black(640 * 448, 0);
    in = frame_of(black, 640, 448, 2, 0);
    EXPECT_GE(run_frames(5, 8).min_x, 1.0f) << "an all-black movie measures nothing";
}

TEST_F(PresenterGl, SlotsStillInUseStayPending) {
    bool ready = false;
    ASSERT_NO_FATAL_FAILURE(
        start(640, 480, seams_with([&](Seams& s) { s.fence_ready = [&] { return ready; }; })));
    const auto movie = movie_picture(0.2f, 0.125f, 0.8f, 0.875f);
    present::FrameInput in = frame_of(movie, 640, 448, 2, 0);
    in.movie = 1;
    const std::uint64_t before = present::testing::measurements();
    // With no fence ready the first three frames fill the three slots, and the other five find no
    // free one and measure nothing.
    for (int i = 0; i < 8; ++i)
        presenter->frame(in);
    EXPECT_GE(present::testing::movie_box().min_x, 1.0f) << "nothing read while the fences say not ready";
    EXPECT_EQ(present::testing::measurements() - before, 3u) << "no pending slot is used again";
    ready = true;
    // This frame reads the waiting results, which fills the box and frees slots, and then starts
    // one new measurement: the fourth.
    presenter->frame(in);
    EXPECT_NEAR(present::testing::movie_box().min_x, 0.2f, 0.01f);
    EXPECT_EQ(present::testing::measurements() - before, 4u);
}

TEST_F(PresenterGl, TheMovieBoxLogHasAtMost300Lines) {
    // The process number keeps two runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("qor_movie_log_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / ".cache" / "native");
    const fs::path before = fs::current_path();
    // The log is written to a path relative to the working directory, so the test moves into its
    // own folder and must move back afterwards.
    fs::current_path(folder);
    setenv("QOR_MOVIE_BOX_LOG", "1", 1);
    // The variable takes effect when the switches are read again, which has to happen before the
    // presenter starts.
    qor::read_runtime_switches();
    ASSERT_NO_FATAL_FAILURE(start(64, 64));
    const auto movie = movie_picture(0.2f, 0.125f, 0.8f, 0.875f);
    present::FrameInput in = frame_of(movie, 640, 448, 2, 0);
    in.movie = 9;
    // Five frames more than the limit, so a log without one would have 305 lines.
    for (int i = 0; i < 305; ++i) {
        presenter->frame(in);
        in.frame_is_new = false;
    }
    std::ifstream log(folder / ".cache" / "native" / "movie_box.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 300u);
    // The first line is written before any measurement is back and shows the empty box, minimum 1
    // and maximum 0. By the last line the content's true fractions have arrived.
    EXPECT_EQ(lines[0], "movie 9 picture 640x448 content 1.000 1.000 0.000 0.000");
    EXPECT_EQ(lines.back(), "movie 9 picture 640x448 content 0.200 0.125 0.800 0.875");
    // The environment, the switches and the working directory belong to the whole process, so they
    // are restored for the tests that follow. The folder is removed after leaving it.
    unsetenv("QOR_MOVIE_BOX_LOG");
    qor::read_runtime_switches();
    fs::current_path(before);
    fs::remove_all(folder);
}

} // namespace
