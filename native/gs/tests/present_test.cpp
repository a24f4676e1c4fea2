// The frame read-out, the dumps and the window's rules: what the display registers show, how it is read
// out of local memory, written as BMP, and placed in the window.
#include "frontkit/settings.h"
#include "native/gs/frame.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/memory.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/png_file.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using gs_reference::BufferRect;
using gs_reference::ReferenceGs;

// The GS state is global, so this fixture resets it on both sides of a test and gives the test an
// empty folder for its pictures. A test uploads pixels, aims the display registers at them with
// display(), calls gs::Present() and compares what shown() returns.
class GsPresent : public ::testing::Test {
protected:
    // The GS and the switches are cleared first, because memory, registers or a forced page left
    // by the test before would change what is read out. The folder takes the running test's name,
    // so two tests do not write over each other's pictures.
    void SetUp() override {
        gs::testing::reset_gs();
        gs::testing::set_switches({});
        // The settings come from our own folder, never from beside the test program.
        folder = fs::path(QOR_SCENE_PICTURES) / "present" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A file left by an earlier run would upset the tests that check that a refused dump
        // leaves no file, so the folder is emptied before it is made again.
        fs::remove_all(folder);
        fs::create_directories(folder);
        gs::testing::present_without_window(true);
        // Renderer 0 is set here for the whole fixture; a test that needs another setting applies
        // it itself after this point.
        gs::ApplySwitches(qor::Settings{.renderer = 0});
    }
    void TearDown() override {
        gs::testing::present_without_window(false);
        gs::testing::set_switches({});
        gs::testing::reset_gs();
    }
    // PMODE with circuit 1 on, DISPFB1 and DISPLAY1 for a rectangle of a buffer.
    static void display(const BufferRect& r, std::uint32_t dbx = 0, std::uint32_t dby = 0) {
        // PMODE 1 sets EN1 alone, so circuit 2's registers can stay at zero.
        gs::WritePrivileged(0x12000000, 1, 8);
        // DISPFB1 counts its base in pages of 32 blocks, so block 160 becomes page 5, and a base
        // that is not a multiple of 32 would lose its remainder. DBX and DBY are widened to 64
        // bits before the shift, since they sit above bit 31.
        gs::WritePrivileged(0x12000070,
                            (r.base_block / 32) | r.buffer_width << 9 | r.psm << 15 |
                                std::uint64_t(dbx) << 32 | std::uint64_t(dby) << 43,
                            8);
        // DW and DH hold the size minus one, so 640 x 448 is written as 639 and 447. The
        // magnification fields stay 0, which makes one display unit one pixel. Width and height
        // must be at least 1.
        gs::WritePrivileged(0x12000080, std::uint64_t(r.width - 1) << 32 | std::uint64_t(r.height - 1) << 44,
                            8);
    }
    // Copies the pixels while holding the frame lock, so the caller can go on comparing after the
    // lock is released.
    static std::vector<std::uint32_t> shown() {
        std::lock_guard lock(gs::frame_lock);
        return gs::shown_frame.pixels;
    }
    fs::path folder;
};

// ReadDisplay takes the raw register values as arguments, so the rows need no register writes and
// no upload.
TEST_F(GsPresent, TheDisplayRegistersGiveTheShownRectangle) {
    struct Row {
        const char* rule;
        std::uint64_t pmode, dispfb1, display1, dispfb2, display2;
        bool shown;
        std::uint32_t fbp, fbw, psm, dbx, dby;
        std::int32_t width, height;
    };
    // Page 5, buffer width 10, format 2 and the offset (3, 7): five different values, so a field
    // read from the wrong bits shows up as a wrong number.
    const std::uint64_t dispfb = 5 | 10 << 9 | 2 << 15 | 3ull << 32 | 7ull << 43;
    const std::uint64_t display640 = 3ull << 23 | 2559ull << 32 | 447ull << 44;
    // The size is (DW + 1) / (MAGH + 1) by (DH + 1) / (MAGV + 1), then held between 1 and 1024. DW
    // 2559 with MAGH 3 gives 2560 / 4 = 640, and MAGV 1 turns 448 lines into 224. DW 9 with MAGH
    // 15 gives 10 / 16, which is 0 and becomes 1; 4096 and 2048 both become 1024.
    const Row rows[] = {
        {"PMODE 0 shows nothing", 0, dispfb, display640, 0, 0, false, 0, 0, 0, 0, 0, 1, 1},
        {"DW 2559 with MAGH 3 is 640 wide, DH 447 448 high", 1, dispfb, display640, 0, 0, true, 5, 10, 2, 3,
         7, 640, 448},
        {"MAGV halves the height", 1, 0, 1ull << 27 | 639ull << 32 | 447ull << 44, 0, 0, true, 0, 0, 0, 0, 0,
         640, 224},
        {"EN2 alone shows circuit 2", 2, 0, 0, dispfb, display640, true, 5, 10, 2, 3, 7, 640, 448},
        {"a width below 1 is 1", 1, 0, 15ull << 23 | 9ull << 32, 0, 0, true, 0, 0, 0, 0, 0, 1, 1},
        {"more than 1024 is 1024", 1, 0, 4095ull << 32 | 2047ull << 44, 0, 0, true, 0, 0, 0, 0, 0, 1024,
         1024},
    };
    for (const Row& row : rows) {
        const gs::DisplayArea a =
            gs::ReadDisplay(row.pmode, row.dispfb1, row.display1, row.dispfb2, row.display2);
        EXPECT_EQ(a.shown, row.shown) << row.rule;
        // With no circuit on, the flag is the whole answer; the other fields of that row are
        // placeholders and are not compared.
        if (!row.shown)
            continue;
        EXPECT_EQ(std::vector<std::uint32_t>({a.fbp, a.fbw, a.psm, a.dbx, a.dby}),
                  std::vector<std::uint32_t>({row.fbp, row.fbw, row.psm, row.dbx, row.dby}))
            << row.rule;
        EXPECT_EQ(a.width, row.width) << row.rule;
        EXPECT_EQ(a.height, row.height) << row.rule;
    }
}

TEST_F(GsPresent, PixelsReadOutAsBlueGreenRed) {
    struct Row {
        std::uint32_t psm, value, pixel;
    };
    // The GS keeps red in the lowest bits, the shown pixel keeps it in the highest, so 0x80112233
    // becomes 0x332211 and its alpha is dropped. A 16-bit channel is moved up by 3 bits without
    // filling the low ones: 31 becomes 0xF8, not 0xFF. In 0x801F bit 15 is alpha and leaves no
    // trace in 0xF80000.
    const Row rows[] = {
        {0x02, 0x7FFF, 0xF8F8F8},     {0x0A, 0x801F, 0xF80000},     {0x02, 0x03E0, 0x00F800},
        {0x00, 0x80112233, 0x332211}, {0x01, 0x00445566, 0x665544},
    };
    for (const Row& row : rows)
        EXPECT_EQ(gs::ReadOutPixel(row.psm, row.value), row.pixel) << std::hex << row.value;
}

TEST_F(GsPresent, APresentReadsTheDisplayedRectangleOnlyWhenACircuitIsOn) {
    // The pixels are in memory before the first present, so an empty result comes from PMODE 0 and
    // not from missing data.
    gs_test::upload(0x00, 0, 1, 0, 0, 4, 2, gs_test::random_bytes(4 * 2 * 4, 3));
    gs::Present();
    EXPECT_EQ(gs::GetStats()->frames_shown, 0u) << "PMODE 0";
    EXPECT_TRUE(shown().empty());
    display({0x00, 0, 1, 3, 2}, 1, 0);
    gs::Present();
    EXPECT_EQ(gs::GetStats()->frames_shown, 1u);
    const std::vector<std::uint32_t> pixels = shown();
    ASSERT_EQ(pixels.size(), 6u);
    // The rectangle is 3 wide and starts at DBX 1. Index 4 is its column 1 in row 1, which is
    // buffer pixel (2, 1); a read-out that ignored DBX would give (1, 1).
    EXPECT_EQ(pixels[4], gs::ReadOutPixel(0x00, gs::read_pixel(0x00, 0, 1, 2, 1)));
}

TEST_F(GsPresent, QorGpuZeroReadsOutInSoftwareWhateverTheSetting) {
    gs::ApplySwitches(qor::Settings{.renderer = 1});
    // The setting asks for renderer 1 and the switch says 0. The 64 pixels in shown_frame prove
    // that the switch wins.
    gs::testing::set_switches({.gpu = 0});
    gs_test::upload(0x00, 0, 1, 0, 0, 8, 8, gs_test::random_bytes(8 * 8 * 4, 4));
    display({0x00, 0, 1, 8, 8});
    gs::Present();
    EXPECT_EQ(shown().size(), 64u);
}

TEST_F(GsPresent, QorForceFbpShowsItsPage) {
    // Block 5 * 32 is the start of page 5, while display() below names page 0. Index 9 in a
    // picture 8 wide is pixel (1, 1), and it must come from the forced page.
    gs_test::upload(0x00, 5 * 32, 1, 0, 0, 8, 8, gs_test::random_bytes(8 * 8 * 4, 5));
    gs::testing::set_switches({.force_fbp = 5});
    display({0x00, 0, 1, 8, 8});
    gs::Present();
    EXPECT_EQ(shown()[9], gs::ReadOutPixel(0x00, gs::read_pixel(0x00, 5 * 32, 1, 1, 1)));
}

// Every reference scene read out as the display shows its frame equals the reference's memory read out.
TEST_F(GsPresent, EveryReferenceSceneReadsOutAsTheReferenceShowsIt) {
    for (const gs_reference::Scene& scene : gs_reference::reference_scenes()) {
        // The scenes share one GS, so it starts afresh for each; otherwise a scene could pass or
        // fail by what the one before it left in memory.
        gs::testing::reset_gs();
        gs::ApplySwitches(qor::Settings{.renderer = 0});
        gs_test::play(scene.script);
        ReferenceGs expected;
        expected.run(scene.script);
        // The display registers are written after the script has run, so they describe the scene's
        // frame whatever the script itself wrote to them.
        display(scene.frame);
        gs::Present();
        const BufferRect& r = scene.frame;
        std::vector<std::uint32_t> picture;
        for (std::uint32_t y = 0; y < r.height; ++y)
            for (std::uint32_t x = 0; x < r.width; ++x)
                picture.push_back(
                    gs::ReadOutPixel(r.psm, expected.pixel(r.psm, r.base_block, r.buffer_width, x, y)));
        const std::vector<std::uint32_t> actual = shown();
        ASSERT_EQ(actual.size(), picture.size()) << scene.name;
        // Differences are counted and reported once per scene, since a failure for each pixel
        // would bury the scene's name.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < actual.size(); ++i)
            differing += actual[i] != picture[i];
        EXPECT_EQ(differing, 0u) << scene.name;
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t p : actual)
            rgb.insert(rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
        std::string name = scene.name;
        // Scene names may hold spaces or signs, and the result is used as a file name and inside a
        // shell command. The cast is needed because std::isalnum is undefined for negative char
        // values.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        const fs::path png = folder / (name + ".png");
        ASSERT_TRUE(gs_test::write_png(png.string(), r.width, r.height, rgb)) << png;
        // pngcheck exits with 0 for a well-formed file. The test therefore needs that program on
        // the path; when it is absent the shell's own error code fails the check.
        EXPECT_EQ(std::system(("pngcheck -q '" + png.string() + "' >/dev/null").c_str()), 0) << png;
    }
}

TEST_F(GsPresent, DumpsWriteBmpFilesOnlyOfWhatExists) {
    const fs::path frame = folder / "frame.bmp", memory = folder / "memory.bmp";
    // A refused dump must return false and also leave no file behind, which is why the existence
    // of each file is checked after its call.
    EXPECT_FALSE(gs::DumpMemoryBmp(0, 1, 8, 8, 0x00, memory.string())) << "before any GS write";
    EXPECT_FALSE(fs::exists(memory));
    EXPECT_FALSE(gs::DumpFrameBmp(frame.string())) << "before any present";
    EXPECT_FALSE(fs::exists(frame));

    const std::vector<std::uint8_t> bytes = gs_test::random_bytes(640 * 448 * 4, 6);
    gs_test::upload(0x00, 0, 10, 0, 0, 640, 448, bytes);
    display({0x00, 0, 10, 640, 448});
    gs::Present();
    ASSERT_TRUE(gs::DumpFrameBmp(frame.string()));
    // A 54-byte header, then 640 * 448 pixels of 4 bytes: 54 + 1146880 = 1146934.
    EXPECT_EQ(fs::file_size(frame), 1146934u);
    ASSERT_TRUE(gs::DumpMemoryBmp(0, 10, 640, 448, 0x00, memory.string()));
    std::ifstream a(frame, std::ios::binary), b(memory, std::ios::binary);
    // The four-iterator form also fails when one file is longer than the other.
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}))
        << "the frame and the memory it shows dump alike";

    // Decoded by another program, the dump is the frame: B, G, R of each pixel.
    const fs::path decoded = folder / "decoded.rgb";
    // Pillow reads the file independently of the code that wrote it, so a mistake made alike in
    // both dumps above would still be found. The output is bare RGB bytes, top row first.
    const std::string command = "/usr/bin/python3 -c \"from PIL import Image; open('" + decoded.string() +
                                "', 'wb').write(Image.open('" + frame.string() +
                                "').convert('RGB').tobytes())\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(decoded, std::ios::binary);
    const std::vector<char> rgb{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(rgb.size(), 640u * 448 * 3);
    const std::vector<std::uint32_t> pixels = shown();
    // A step of 997 samples 288 of the 286720 pixels. It shares no factor with the width of 640,
    // so the samples move across the columns instead of staying in a few.
    for (std::size_t i = 0; i < pixels.size(); i += 997)
        ASSERT_EQ(std::uint32_t(std::uint8_t(rgb[i * 3])) << 16 |
                      std::uint32_t(std::uint8_t(rgb[i * 3 + 1])) << 8 | std::uint8_t(rgb[i * 3 + 2]),
                  pixels[i])
            << "pixel " << i;
}

TEST_F(GsPresent, PageStatisticsStartAgainAfterEachText) {
    gs::WriteRegister(0x4C, 0x10000 | 3); // FRAME_1: page 3, 64 wide
    // The scissor covers x 0 to 63 and y 0 to 31, which leaves the whole sprite inside.
    gs::WriteRegister(0x40, 63ull << 16 | 31ull << 48);
    gs::WriteRegister(0x00, 6);
    gs::WriteRegister(0x05, 0);
    // Vertex positions are in sixteenths of a pixel, so the sprite runs from (0, 0) to (10, 10)
    // and covers the 100 pixels expected for page 3.
    gs::WriteRegister(0x05, 16 * 10 | 16 * 10 << 16);
    gs::WritePrivileged(0x12000000, 0x8001, 8);
    gs::WritePrivileged(0x12000070, 3, 8);
    EXPECT_EQ(gs::PageStatsText(), " page 3: 100 px; PMODE 8001 DISPFB1 page 3 DISPFB2 page 0");
    // The first call emptied the page counts, so the second text has none. The display registers
    // are state and not statistics, so they are reported again.
    EXPECT_EQ(gs::PageStatsText(), "; PMODE 8001 DISPFB1 page 3 DISPFB2 page 0");
}

TEST(GsWindowRules, ClientSizesFollowTheWorkArea) {
    struct Row {
        std::int32_t work_width, work_height;
        bool wide;
        gs::Size size;
    };
    // These sizes fit four fifths of the work height with the width taken from the aspect: 1040
    // gives 832, and 832 * 16 / 9 gives 1479. Where that is too wide, nine tenths of the work
    // width decides instead: 1000 gives 900, and 900 * 9 / 16 gives 506.
    const Row rows[] = {
        {1920, 1040, true, {1479, 832}}, {1920, 1040, false, {1109, 832}}, {1920, 600, true, {854, 480}},
        {1920, 600, false, {640, 480}},  {1000, 1040, true, {900, 506}},   {800, 1040, false, {720, 540}},
    };
    for (const Row& row : rows) {
        const gs::Size s = gs::ClientSize(row.work_width, row.work_height, row.wide);
        EXPECT_EQ(s.width, row.size.width)
            << row.work_width << " x " << row.work_height << (row.wide ? " 16:9" : "");
        EXPECT_EQ(s.height, row.size.height) << row.work_width << " x " << row.work_height;
    }
}

TEST(GsWindowRules, FramesAreLetterboxedToTheirAspect) {
    struct Row {
        const char* rule;
        std::int32_t width, height, aspect_ratio;
        bool widescreen;
        gs::Box box;
    };
    // The box is the largest of its aspect that fits, with fractions cut off and the rest split
    // evenly. For 4:3 in 1479 x 832 the width is 832 * 4 / 3 = 1109 and x is (1479 - 1109) / 2 =
    // 185. For 16:9 in 1109 x 832 the height is 623 and y is 209 / 2 = 104.
    const Row rows[] = {
        {"4:3 without the patches in a 16:9 client: bars left and right",
         1479,
         832,
         1,
         false,
         {185, 0, 1109, 832}},
        {"16:9 with the patches in a 1479 x 832 client", 1479, 832, 0, true, {0, 0, 1479, 831}},
        {"16:9 with the patches in a 4:3 client: bars above and below",
         1109,
         832,
         0,
         true,
         {0, 104, 1109, 623}},
        {"the 16:9 setting without the patches shows 4:3", 1479, 832, 0, false, {185, 0, 1109, 832}},
        {"stretch without the patches fills the client", 1479, 600, 3, false, {0, 0, 1479, 600}},
        {"stretch with the patches keeps 16:9", 1479, 600, 3, true, {206, 0, 1066, 600}},
    };
    for (const Row& row : rows) {
        const gs::Box b = gs::LetterboxRect(row.width, row.height, row.aspect_ratio, row.widescreen);
        EXPECT_EQ(std::vector<std::int32_t>({b.x, b.y, b.width, b.height}),
                  std::vector<std::int32_t>({row.box.x, row.box.y, row.box.width, row.box.height}))
            << row.rule;
    }
}

TEST(GsWindowRules, SwitchesComeFromTheSettings) {
    // Pairs of resolution setting and scale. The ends show the clamping: -1 acts as 0 and 6 acts
    // as 5. The scale is not the setting plus one throughout, as 4 gives 6 and 5 gives 8.
    const std::int32_t scales[][2] = {{-1, 1}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 8}, {6, 8}};
    for (auto [resolution, scale] : scales)
        EXPECT_EQ(gs::ScaleOfResolution(resolution), scale) << resolution;
    // The callback is a lambda without captures, so the variable it writes must be static.
    static std::int32_t layout = -1;
    gs::SetControllerLayoutCallback([](std::int32_t l) { layout = l; });
    gs::ApplySwitches(qor::Settings{
        .renderer = 1, .resolution = 4, .framerate = 0, .aspect_ratio = 1, .controller_layout = 2});
    EXPECT_EQ(gs::ScaleSwitch(), 6);
    EXPECT_EQ(gs::RendererSwitch(), 1);
    EXPECT_FALSE(gs::Use16x9());
    EXPECT_FALSE(gs::Use60Fps());
    EXPECT_EQ(layout, 2);
    // The callback and the switches are global, so both are put back before another test runs.
    gs::SetControllerLayoutCallback(nullptr);
    gs::testing::reset_window();
}

TEST(GsWindowRules, PadEdgesPostOnlyNewlyPressedButtons) {
    struct Row {
        const char* rule;
        std::uint16_t previous, buttons;
        std::uint32_t message;
    };
    // A button is new when it is down now and was not before: 0x4010 against 0x0010 leaves 0x4000.
    // Select (0x0001) and Start (0x0008) together make the toggle 0x10000, which replaces their
    // own bits, and it is posted once, when the pair becomes complete.
    const Row rows[] = {
        {"Select held and Start pressed posts only the toggle", 0x0001, 0x0009, 0x10000},
        {"both pressed at once", 0x0000, 0x0009, 0x10000},
        {"both held posts nothing", 0x0009, 0x0009, 0},
        {"a new button beside held ones", 0x0010, 0x4010, 0x4000},
        {"a release posts nothing", 0x2000, 0x0000, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(gs::PadEdgeMessage(row.previous, row.buttons), row.message) << row.rule;
}

} // namespace
