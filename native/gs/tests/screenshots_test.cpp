// Screenshots and picture dumps: the BMP header, the names a shot takes, the files one presented frame
// gives (read back by independent decoders), and the failures that leave nothing half-written.
#include "host/file.h"
#include "native/gs/present/presenter.h"
#include "native/gs/present/screenshots.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/presenter_fixture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using host::testing::FileOp;

using gs_test::run;

// A folder that doesn't exist counts as empty, so callers needn't tell the two apart. Sorting is
// needed because directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The pixels as libpng's own reader sees them: 0x00RRGGBB words.
std::vector<std::uint32_t> read_png(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
    // libpng requires a zeroed structure with its version set before the first call. When reading
    // fails, the function returns no pixels and leaves width and height as the caller set them.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // The bytes B, G, R, A read as one little-endian word give 0xAARRGGBB, and the alpha is masked
    // off below.
    image.format = PNG_FORMAT_BGRA;
    std::vector<std::uint32_t> out(std::size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr))
        return {};
    width = image.width;
    height = image.height;
    for (std::uint32_t& p : out)
        p &= 0xFFFFFF;
    return out;
}

// A file that can't be opened gives an empty vector. Stream-buffer iterators are used because they
// don't skip whitespace bytes.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// 18:04:09 on 1 March 2025, in UTC.
constexpr std::int64_t shot_time = 1740852249;

class Screenshots : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        folder =
            fs::temp_directory_path() / ("qor_shots_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a killed run may have left a folder of this name behind.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Shot names use local time, so the zone is pinned as well as the clock. tzset makes the C
        // library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        present::testing::set_clock([] { return shot_time; });
        host::testing::clear_failures();
    }
    void TearDown() override {
        // Has to come first: a writer still at work could otherwise put a file into the folder
        // while it is being removed, or run with the failure settings already changed.
        present::testing::wait_for_writers();
        present::testing::set_clock(nullptr);
        present::testing::fail_writer_threads(false);
        host::testing::clear_failures();
        fs::remove_all(folder);
    }
    fs::path folder;
};

// The file size is 54 + 24 = 78. The height is stored as -2, which is 0xFFFFFFFE and so the bytes
// FE FF FF FF.
TEST_F(Screenshots, TheBmpHeaderOfAThreeByTwoPicture) {
    const std::vector<std::uint8_t> want = {
        'B',  'M',  78,   0,    0, 0, // file size 54 + 3 x 2 x 4
        0,    0,    0,    0,          // reserved
        54,   0,    0,    0,          // pixels' offset
        40,   0,    0,    0,          // header size
        3,    0,    0,    0,          // width
        0xFE, 0xFF, 0xFF, 0xFF,       // minus the height: rows top first
        1,    0,    32,   0,          // planes, bits per pixel
        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(present::BmpHeader(3, 2), want);
    const std::vector<std::uint32_t> pixels = {0xFF010203, 0xFF040506, 0xFF070809,
                                               0xFF0A0B0C, 0xFF0D0E0F, 0xFF101112};
    ASSERT_TRUE(present::DumpBmp((folder / "p.bmp").string(), pixels.data(), 3, 2));
    const auto bytes = file_bytes(folder / "p.bmp");
    ASSERT_EQ(bytes.size(), 78u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 54), want);
    // A pixel word is stored lowest byte first, so 0xFF010203 becomes 3, 2, 1, 0xFF. The first two
    // pixels of the top row come straight after the header.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 54, bytes.begin() + 62),
              (std::vector<std::uint8_t>{3, 2, 1, 0xFF, 6, 5, 4, 0xFF}));
}

TEST_F(Screenshots, NamesComeFromTheLocalTimeAndNeverReplaceAnother) {
    const std::vector<std::uint32_t> picture(4 * 2, 0xFF204060);
    // The name SaveScreenshot builds from the pinned clock. Colons are absent from the time, and a
    // suffix such as " (2)" goes before the extension.
    const std::string name = "Vantrelle 2 2025-03-01 18-04-09";
    struct Row {
        const char* rule;
        std::vector<std::string> before; // files already in the folder
        std::string want;
    };
    const Row rows[] = {
        {"the time names the shot", {}, name + ".png"},
        {"a file of that name from before counts as taken", {name + ".png"}, name + " (2).png"},
        {"a .part left by a killed run counts as taken", {name + ".png.part"}, name + " (2).png"},
        {"so do both", {name + ".png", name + " (2).png.part"}, name + " (3).png"},
    };
    for (const Row& r : rows) {
        // The row's index names its folder, so files from one row can't count as taken in the
        // next.
        const fs::path dir = folder / std::to_string(&r - rows);
        fs::create_directories(dir);
        for (const std::string& f : r.before)
            std::ofstream(dir / f) << "old";
        // The path is chosen before the call returns while the file may still be in the making,
        // hence the wait before looking for it.
        const fs::path path = present::SaveScreenshot(dir, picture, 4, 2);
        present::testing::wait_for_writers();
        EXPECT_EQ(path.filename().string(), r.want) << r.rule;
        EXPECT_TRUE(fs::exists(dir / r.want)) << r.rule;
        // The old files hold the three bytes "old", so a size of 3 shows they were not
        // overwritten.
        for (const std::string& f : r.before)
            EXPECT_EQ(file_bytes(dir / f).size(), 3u) << r.rule << ": " << f << " is kept";
    }

    // Two shots in one second, both still being written: two files, each whole.
    const fs::path dir = folder / "twice";
    // Two different plain colours, so a file can be traced to its shot. The folder "twice" doesn't
    // exist yet; SaveScreenshot makes it.
    std::vector<std::uint32_t> first(640 * 480, 0xFF112233), second(640 * 480, 0xFF445566);
    present::SaveScreenshot(dir, first, 640, 480);
    // The first name may exist only as a .part at this moment, and it must still push this shot on
    // to " (2)".
    present::SaveScreenshot(dir, second, 640, 480);
    present::testing::wait_for_writers();
    // The suffixed name sorts first because a space comes before a dot.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{name + " (2).png", name + ".png"}));
    std::uint32_t w = 0, h = 0;
    const auto a = read_png(dir / (name + ".png"), w, h);
    const auto b = read_png(dir / (name + " (2).png"), w, h);
    ASSERT_EQ(a.size(), 640u * 480u);
    ASSERT_EQ(b.size(), 640u * 480u);
    EXPECT_NE(a, b);
    // Which shot got which name is left open here: either colour will do, as long as the two files
    // differ.
    EXPECT_TRUE(a[0] == 0x112233 || a[0] == 0x445566);
    EXPECT_TRUE(b[0] == 0x112233 || b[0] == 0x445566);
}

// Each failing step of the writer leaves neither a .part nor a final file; the next shot works.
TEST_F(Screenshots, AFailingWriteLeavesNothing) {
    const std::vector<std::uint32_t> picture(8 * 8, 0xFF808080);
    struct Row {
        const char* rule;
        FileOp op;
        int error;
    };
    const Row rows[] = {
        {"create", FileOp::create, EACCES},
        {"write", FileOp::write, ENOSPC},
        {"sync", FileOp::sync, EIO},
        {"rename", FileOp::rename, EXDEV},
    };
    for (const Row& r : rows) {
        // The four operations are the writer's successive steps, so the later rows fail when a
        // .part already exists and has to be removed again.
        host::testing::inject_failure(r.op, r.error);
        // An empty path is how WritePng reports failure; on success it returns the path it really
        // used, which may carry a suffix.
        EXPECT_TRUE(present::WritePng(folder / "shot.png", 8, 8, picture).empty()) << r.rule;
        EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << r.rule;
        // Clears the failure before the next row, and before the successful write after the loop.
        host::testing::clear_failures();
    }
    // The same name that failed four times now works, so no failure has left it marked as taken.
    EXPECT_EQ(present::WritePng(folder / "shot.png", 8, 8, picture), folder / "shot.png");
    // A name taken while the shot was written moves it on to the next free suffix.
    EXPECT_EQ(present::WritePng(folder / "shot.png", 8, 8, picture), folder / "shot (2).png");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"shot (2).png", "shot.png"}));
    fs::remove(folder / "shot (2).png");

    // A folder that cannot be made (it would lie under a file) gives no file, and neither does a
    // picture that is not of its size.
    std::ofstream(folder / "a file") << "x";
    present::SaveScreenshot(folder / "a file" / "screenshots", picture, 8, 8);
    present::testing::wait_for_writers();
    // SaveScreenshot's return value isn't checked for this case. What counts is that nothing
    // exists once the writers are done.
    EXPECT_FALSE(fs::exists(folder / "a file" / "screenshots"));
    // The picture holds 64 pixels, but 9 x 8 needs 72; the size check has to refuse it rather than
    // read past the end.
    EXPECT_TRUE(present::WritePng(folder / "wrong.png", 9, 8, picture).empty());
    EXPECT_TRUE(present::SaveScreenshot(folder / "s", picture, 8, 9).empty());

    // A dump that cannot be opened, or fails midway, writes nothing.
    EXPECT_FALSE(present::DumpBmp((folder / "missing" / "p.bmp").string(), picture.data(), 8, 8));
    EXPECT_FALSE(present::DumpBmp((folder / "a file" / "p.bmp").string(), picture.data(), 8, 8));
    // A name of 300 characters is over the 255-byte limit of the usual Linux file systems, so
    // opening fails even though the folder exists.
    EXPECT_FALSE(present::DumpBmp((folder / std::string(300, 'n')).string(), picture.data(), 8, 8));
    // Here the file does open and the write fails afterwards, so the dump has to delete what it
    // began.
    host::testing::inject_failure(FileOp::write, ENOSPC);
    EXPECT_FALSE(present::DumpBmp((folder / "p.bmp").string(), picture.data(), 8, 8));
    EXPECT_FALSE(fs::exists(folder / "p.bmp"));
}

TEST_F(Screenshots, AWriterThreadThatCannotStartStillGivesTheFile) {
    present::testing::fail_writer_threads(true);
    const fs::path path = present::SaveScreenshot(folder, std::vector<std::uint32_t>(16, 0xFF0000FF), 4, 4);
    // There is deliberately no wait for writers before this check, since waiting would hide a file
    // that was written late.
    EXPECT_TRUE(fs::exists(path)) << "written before the call returned";
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(read_png(path, w, h), std::vector<std::uint32_t>(16, 0x0000FF));
}

class ScreenshotsPresented : public Screenshots {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so the base class makes no folder and pins no
        // clock for a skipped test.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        Screenshots::SetUp();
    }
};

// One frame with a dump and a screenshot asked for: the PNG is the BMP's picture, of the client's size,
// bars and overlay included.
TEST_F(ScreenshotsPresented, OneFramesDumpAndScreenshotHoldThePresentedPicture) {
    // The 320 x 180 source fills the width at twice its size, 640 x 360, which leaves bars of 60
    // rows above and below.
    gs_test::PresenterThread presenter(640, 480);
    ASSERT_TRUE(presenter.started()) << presenter.error();
    std::vector<std::uint32_t> source(320 * 180);
    // The multiplication scatters the values, so neighbouring pixels differ and a picture that is
    // shifted or scaled wrongly won't match by chance.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = std::uint32_t(i * 2654435761u) & 0xFFFFFF;
    // Pixels of 0 are transparent: the source has to show through them further down.
    std::vector<std::uint32_t> overlay(640 * 480, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 640; ++x)
            overlay[std::size_t(y * 640 + 100 + x % 40)] = 0xFF00FF00; // an opaque green strip at the top
    present::FrameInput in = gs_test::frame_of(source, 320, 180, 2, 0);
    in.overlay_pixels = overlay.data();
    in.overlay_width = 640;
    in.overlay_height = 480;
    in.overlay_changed = true;
    const fs::path bmp = folder / "present.bmp";
    std::vector<std::uint32_t> capture;
    presenter.run([&] {
        {
            std::string path = bmp.string();
            present::RequestDump(path);
        } // the caller's text is gone before the frame
        present::RequestScreenshot((folder / "screenshots").string());
        present::Frame(in);
        std::int32_t w = 0, h = 0;
        // Taken right after the frame, as the reference that both files are compared with.
        capture = present::testing::last_capture(w, h);
    });
    present::testing::wait_for_writers();
    ASSERT_EQ(capture.size(), 640u * 480u);
    // 54 header bytes plus 640 x 480 x 4 bytes of pixels.
    EXPECT_EQ(fs::file_size(bmp), 1'228'854u);
    const auto shots = names_in(folder / "screenshots");
    ASSERT_EQ(shots, std::vector<std::string>{"Vantrelle 2 2025-03-01 18-04-09.png"});
    const fs::path png = folder / "screenshots" / shots[0];

    // The PNG has no alpha and read_png masks it off, so the capture has to drop it too before the
    // comparison.
    std::vector<std::uint32_t> rgb(capture.size());
    for (std::size_t i = 0; i < capture.size(); ++i)
        rgb[i] = capture[i] & 0xFFFFFF;
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(read_png(png, w, h), rgb) << "libpng's reader";
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(rgb[0], 0u) << "the bar above the picture";
    EXPECT_EQ(rgb[100], 0x00FF00u) << "the overlay";
    // Client row 240 is 180 rows below the upper bar. Halved, that is source row 90, and column 5
    // falls in source column 2.
    EXPECT_EQ(rgb[std::size_t(240 * 640 + 5)], source[std::size_t(90 * 320 + 2)]);

    // Independent decoders: PIL for both files, pngcheck for the PNG.
    const std::string compare = "/usr/bin/python3 -c \"from PIL import Image; a = Image.open('" +
                                bmp.string() + "').convert('RGB'); b = Image.open('" + png.string() +
                                "'); print(b.mode, a.size, list(a.getdata()) == list(b.getdata()))\"";
    EXPECT_EQ(run(compare), "RGB (640, 480) True\n");
    const auto dump = file_bytes(bmp);
    EXPECT_EQ(dump[54 + 3], 255) << "alpha 255 in the dump";
    // Error output is joined to the normal output, so a complaint from pngcheck shows up in the
    // failure message.
    const std::string check = run("pngcheck -v '" + png.string() + "' 2>&1");
    EXPECT_NE(check.find("640 x 480 image, 24-bit RGB, non-interlaced"), std::string::npos) << check;
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;

    // Served once: the next frame writes nothing more. A dump into a missing folder writes nothing and
    // leaves no request behind.
    fs::remove(bmp);
    presenter.run([&] {
        present::RequestDump((folder / "missing" / "present.bmp").string());
        present::Frame(in);
        // The folder is made between the two frames. A request kept after the first failure would
        // now succeed and leave a file.
        fs::create_directories(folder / "missing");
        present::Frame(in);
    });
    present::testing::wait_for_writers();
    EXPECT_FALSE(fs::exists(bmp));
    EXPECT_EQ(names_in(folder / "missing"), std::vector<std::string>{});
    EXPECT_EQ(names_in(folder / "screenshots").size(), 1u);
}

// A 1-pixel client gives a 1 x 1 file.
TEST_F(ScreenshotsPresented, AOnePixelClientGivesAOnePixelFile) {
    gs_test::PresenterThread presenter(1, 1);
    ASSERT_TRUE(presenter.started()) << presenter.error();
    const std::vector<std::uint32_t> source(16, 0x00FF0000);
    presenter.run([&] {
        // The shot goes directly into the test's folder this time, not into a subfolder.
        present::RequestScreenshot(folder.string());
        present::Frame(gs_test::frame_of(source, 4, 4, 2, 3));
    });
    present::testing::wait_for_writers();
    // Both start at 0 and stay there if reading fails, so the width check can't pass on a missing
    // file.
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(read_png(folder / "Vantrelle 2 2025-03-01 18-04-09.png", w, h),
              std::vector<std::uint32_t>{0xFF0000});
    EXPECT_EQ(w, 1u);
}

} // namespace
