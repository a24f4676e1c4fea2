// The gallery: which files it lists and in what order, the captions, the crop, the grid's rows, the
// viewer, the loader's thumbnails and the pictures it skips, and a shot taken while the game ran.
#include "launcher/screenshots.h"

#include "frontkit/drawing.h"
#include "frontkit/localisation.h"
#include "host/file.h"
#include "host/process.h"
#include "host/tests/temp_folder.h"
#include "launcher/actions.h"
#include "launcher/chrome.h"
#include "launcher/focus.h"
#include "launcher/game_run.h"
#include "launcher/pictures.h"
#include "launcher/state.h"
#include "launcher/tests/frames.h"
#include "launcher/tests/job_ending.h"
#include "launcher/tests/picture_files.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::testing::write_text;

constexpr const char* shot_name = "Vantrelle 2 2025-03-01 18-04-09.png";
constexpr const char* second_shot_name = "Vantrelle 2 2025-03-01 18-04-09 (2).png";

void set_age(const fs::path& file, std::chrono::seconds age) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

std::vector<std::string> names_of(const std::vector<fs::path>& list) {
    std::vector<std::string> names;
    for (const fs::path& p : list)
        names.push_back(p.filename().string());
    return names;
}

// A PNG that is only a signature, an IHDR of that size, an empty IDAT and IEND, each chunk with its CRC.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto chunk = [&b](const char* type, std::vector<std::uint8_t> data) {
        const auto be32 = [&b](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                b.push_back(static_cast<std::uint8_t>(v >> shift));
        };
        be32(static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        b.insert(b.end(), typed.begin(), typed.end());
        be32(static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    };
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return b;
}

class Gallery : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        qor::start_drawing_kit();
        qor::reset_launcher_state();
        root = host::testing::fresh_temp_folder("launcher_gallery");
        shots = root / "screenshots";
        fs::create_directories(shots);
        qor::LauncherState& s = qor::launcher_state();
        s.paths = qor::testing::test_installation(root);
        s.settings_path = root / "qornative.ini";
        qor::testing::use_screenshot_size();
        qor::testing::use_thumbnail_poster([] {});
    }
    void TearDown() override {
        qor::stop_thumbnails();
        qor::testing::use_thumbnail_poster({});
        qor::reset_launcher_state();
        fs::remove_all(root);
    }
    // n PNG shots of 320 x 180, each of its own colour, the first the newest.
    void make_shots(int n) {
        for (int i = 0; i < n; ++i) {
            const fs::path file = shots / ("Vantrelle 2 2025-03-01 18-04-" + std::to_string(10 + i) + ".png");
            const std::uint32_t colour = 0x203040u + static_cast<std::uint32_t>(i) * 0x0A1408u;
            qor::testing::write_png_file(file, 320, 180, [colour](int x, int y) {
                return (x / 40 + y / 30) % 2 ? colour : colour ^ 0x606060u;
            });
            set_age(file, std::chrono::seconds(100 + i));
        }
    }
    void open_gallery() {
        qor::set_page(qor::page_screenshots, false);
        qor::wait_for_thumbnails();
    }
    // Paints a frame so the items of the page are registered.
    void paint() {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
        cairo_t* cr = cairo_create(surface);
        qor::paint_all(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    fs::path root, shots;
};

} // namespace

// Regular files ending in .png, .bmp or .jpg in any case are listed, newest first by write time; other
// extensions, a shot still being written (.part), a folder and a name that is only an extension are not.
TEST_F(Gallery, ListsPicturesNewestFirst) {
    const struct {
        const char* name;
        int age; // seconds; negative: not listed
    } files[] = {
        {"a.PNG", 50}, {"b.jpg", 10},       {shot_name, 30}, {second_shot_name, 20},
        {"e.Bmp", 40}, {"c.jpeg", -1},      {"d.gif", -1},   {"Vantrelle 2 2025-03-01 18-04-09.png.part", -1},
        {".png", -1},  {"noextension", -1},
    };
    for (const auto& f : files) {
        write_text(shots / f.name, "x");
        set_age(shots / f.name, std::chrono::seconds(f.age < 0 ? 1 : f.age));
    }
    fs::create_directories(shots / "f.png");
    EXPECT_EQ(names_of(qor::list_screenshots(qor::launcher_state().paths)),
              (std::vector<std::string>{"b.jpg", second_shot_name, shot_name, "e.Bmp", "a.PNG"}));
    fs::remove_all(shots);
    EXPECT_TRUE(qor::list_screenshots(qor::launcher_state().paths).empty()) << "no folder";
}

// A caption is the name without its extension and without the runtime's prefix.
TEST(GalleryCaptions, DropTheExtensionAndThePrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {shot_name, "2025-03-01 18-04-09"}, {second_shot_name, "2025-03-01 18-04-09 (2)"},
        {"holiday.JPG", "holiday"},         {"Vantrelle 2.png", "Vantrelle 2"},
        {"my.shot.bmp", "my.shot"},
    };
    for (const auto& [name, caption] : cases)
        EXPECT_EQ(qor::screenshot_caption(fs::path("/x") / name), caption) << name;
}

// Cover and centre-crop: 1920 x 1200 into 1920 x 1080 loses 60 rows at the top and 60 at the bottom; a
// square into 448 x 252 keeps its whole width and loses equal bands above and below.
TEST(GalleryCrop, CoversAndCutsEqualParts) {
    cairo_surface_t* tall = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1200);
    cairo_t* cr = cairo_create(tall);
    const auto band = [cr](double y, double height, double r, double g, double b) {
        cairo_set_source_rgb(cr, r, g, b);
        cairo_rectangle(cr, 0, y, 1920, height);
        cairo_fill(cr);
    };
    band(0, 1200, 0, 0, 1);
    band(0, 60, 1, 0, 0);    // cut
    band(60, 1, 0, 1, 0);    // the first row kept
    band(1139, 1, 0, 1, 0);  // the last row kept
    band(1140, 60, 1, 0, 0); // cut
    cairo_destroy(cr);
    qor::Surface wide = qor::make_cropped_copy(tall, 1920, 1080);
    ASSERT_TRUE(wide);
    EXPECT_EQ(cairo_image_surface_get_height(wide.get()), 1080);
    EXPECT_EQ(qor::testing::pixel_at(wide.get(), 960, 0), 0xFF00FF00u);
    EXPECT_EQ(qor::testing::pixel_at(wide.get(), 960, 1), 0xFF0000FFu);
    EXPECT_EQ(qor::testing::pixel_at(wide.get(), 5, 1079), 0xFF00FF00u);
    // Into a thumbnail (the picture is halved twice first): the same rows are cut, the sides stay.
    cr = cairo_create(tall);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_rectangle(cr, 0, 0, 96, 1200);
    cairo_fill(cr);
    cairo_destroy(cr);
    qor::Surface small = qor::make_cropped_copy(tall, qor::thumbnail_width, qor::thumbnail_height);
    ASSERT_TRUE(small);
    for (int y : {3, 248}) {
        const std::uint32_t middle = qor::testing::pixel_at(small.get(), 224, y);
        EXPECT_LT((middle >> 16) & 0xFF, 0x20u) << "row " << y << " shows a cut band";
        EXPECT_GT(middle & 0xFF, 0xE0u) << "row " << y;
        EXPECT_GT((qor::testing::pixel_at(small.get(), 8, y) >> 8) & 0xFF, 0xE0u)
            << "the left side at row " << y;
    }
    cairo_surface_destroy(tall);

    // 300 x 300 covers 448 x 252 at 448/300: 168.75 source rows are kept, from row 65.6.
    cairo_surface_t* square = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
    cr = cairo_create(square);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 0, 58, 300, 184);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_rectangle(cr, 0, 58, 12, 184);   // the left edge, which stays
    cairo_rectangle(cr, 288, 58, 12, 184); // the right edge, which stays
    cairo_fill(cr);
    cairo_destroy(cr);
    qor::Surface thumb = qor::make_cropped_copy(square, qor::thumbnail_width, qor::thumbnail_height);
    ASSERT_TRUE(thumb);
    for (int y : {0, 126, 251}) {
        EXPECT_EQ(qor::testing::pixel_at(thumb.get(), 224, y), 0xFF0000FFu) << "no red band at row " << y;
        EXPECT_EQ(qor::testing::pixel_at(thumb.get(), 2, y), 0xFF00FF00u) << "left edge at row " << y;
        EXPECT_EQ(qor::testing::pixel_at(thumb.get(), 445, y), 0xFF00FF00u) << "right edge at row " << y;
    }
    cairo_surface_destroy(square);
}

// 13 shots make 4 rows: rows 1-3 are shown; moving the focus down to shot 13 scrolls one row, then the
// counter reads Row 2-4; the first row's items are then off-screen but still registered.
TEST_F(Gallery, ThirteenShotsScrollToTheFourthRow) {
    EXPECT_EQ(qor::row_counter_text(0, 12), "");
    EXPECT_EQ(qor::row_counter_text(0, 13), "Row 1-3 of 4");
    make_shots(13);
    open_gallery();
    qor::LauncherState& s = qor::launcher_state();
    ASSERT_EQ(s.screenshot_list.size(), 13u);
    s.focus_id = 1008;
    paint();
    EXPECT_EQ(qor::row_counter_text(s.screenshot_scroll, 13), "Row 1-3 of 4");
    qor::navigate(1, 0);
    EXPECT_EQ(s.focus_id, 1012);
    EXPECT_EQ(s.screenshot_scroll, 1);
    EXPECT_EQ(qor::row_counter_text(s.screenshot_scroll, 13), "Row 2-4 of 4");
    paint();
    for (const qor::FocusItem& item : s.focus_items) {
        if (item.id == 1000) {
            EXPECT_LT(item.x, 0) << "the first row is off the page";
        }
    }
    EXPECT_TRUE(qor::testing::paint_for_review("screenshots-scrolled"));
    qor::navigate(-1, 0);
    qor::navigate(-1, 0);
    qor::navigate(-1, 0);
    EXPECT_EQ(s.focus_id, 1000);
    EXPECT_EQ(s.screenshot_scroll, 0);
}

// Twelve shots with their thumbnails and a focused caption; the viewer opens on activation, decodes the
// shot once, browses right from the last shot to the first, and closes onto the shot's tile.
TEST_F(Gallery, TheGridAndTheViewer) {
    make_shots(12);
    open_gallery();
    qor::LauncherState& s = qor::launcher_state();
    {
        std::lock_guard guard(s.thumbnail_lock);
        EXPECT_EQ(s.thumbnails.size(), 12u);
    }
    s.focus_id = 1005;
    s.focus_in_nav = false;
    EXPECT_TRUE(qor::testing::paint_for_review("screenshots"));
    qor::run_action(1011);
    EXPECT_EQ(s.viewer_index, 11);
    EXPECT_TRUE(qor::testing::paint_for_review("viewer"));
    // Neither the tip line nor the hints cover the viewer's caption: they would change with a controller.
    const std::vector<std::uint32_t> keyboard = qor::testing::frame_pixels();
    s.pad_connected = true;
    EXPECT_TRUE(keyboard == qor::testing::frame_pixels());
    s.pad_connected = false;
    EXPECT_EQ(s.viewer_picture_path, s.screenshot_list[11]);
    ASSERT_TRUE(s.viewer_picture);
    EXPECT_EQ(cairo_image_surface_get_width(s.viewer_picture.get()), 320);
    qor::nav_command(qor::nav_right);
    EXPECT_EQ(s.viewer_index, 0) << "wraps to the first";
    qor::nav_command(qor::nav_left);
    EXPECT_EQ(s.viewer_index, 11) << "and back to the last";
    qor::nav_command(qor::nav_back);
    EXPECT_EQ(s.viewer_index, -1);
    EXPECT_EQ(s.focus_id, 1011);
}

// PNG, JPEG and BMP files (the runtime's 32-bit top-down dump, a 24-bit bottom-up one, a PNG named .jpg)
// become 448 x 252 thumbnails, each stored before its redraw event; the newest gets the 1920 x 1080 copy.
TEST_F(Gallery, TheLoaderMakesThumbnailsAndTheNewestCopy) {
    const auto pattern = [](int x, int y) { return x < 80 ? 0xFF0000u : (y < 45 ? 0x00FF00u : 0x0000FFu); };
    qor::testing::write_png_file(shots / "newest.png", 640, 360, pattern);
    qor::testing::write_jpeg_file(shots / "photo.jpg", 1280, 720, pattern);
    qor::testing::write_bytes_file(shots / "dump.bmp", qor::testing::bmp_bytes(320, 180, 32, pattern));
    qor::testing::write_bytes_file(shots / "old.bmp", qor::testing::bmp_bytes(321, 181, 24, pattern));
    qor::testing::write_png_file(shots / "really a png.jpg", 200, 200, pattern);
    int age = 0;
    for (const char* name : {"newest.png", "photo.jpg", "dump.bmp", "old.bmp", "really a png.jpg"})
        set_age(shots / name, std::chrono::seconds(10 + age++));

    qor::LauncherState& s = qor::launcher_state();
    std::mutex lock;
    std::vector<std::size_t> stored_at_post;
    qor::testing::use_thumbnail_poster([&] {
        std::lock_guard guard(s.thumbnail_lock);
        std::lock_guard mine(lock);
        stored_at_post.push_back(s.thumbnails.size());
    });
    open_gallery();
    EXPECT_EQ(stored_at_post, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
    std::lock_guard guard(s.thumbnail_lock);
    ASSERT_EQ(s.thumbnails.size(), 5u);
    for (const auto& [path, thumbnail] : s.thumbnails) {
        EXPECT_EQ(cairo_image_surface_get_width(thumbnail.get()), qor::thumbnail_width) << path;
        EXPECT_EQ(cairo_image_surface_get_height(thumbnail.get()), qor::thumbnail_height) << path;
        // The red left band of every picture is on the thumbnail's left, the blue on its lower right.
        const std::uint32_t left = qor::testing::pixel_at(thumbnail.get(), 3, 200);
        const std::uint32_t right = qor::testing::pixel_at(thumbnail.get(), 440, 240);
        EXPECT_GT((left >> 16) & 0xFF, 0xC0u) << path;
        EXPECT_GT(right & 0xFF, 0xC0u) << path;
        EXPECT_LT((right >> 16) & 0xFF, 0x40u) << path;
    }
    ASSERT_TRUE(s.newest_picture);
    EXPECT_EQ(s.newest_picture_path, shots / "newest.png");
    EXPECT_EQ(cairo_image_surface_get_width(s.newest_picture.get()), 1920);
    EXPECT_EQ(cairo_image_surface_get_height(s.newest_picture.get()), 1080);
}

// Queueing again while a loader runs waits for its current picture only, not for its whole list; the
// next loader makes the rest.
TEST_F(Gallery, QueueingAgainDoesNotWaitForTheWholeList) {
    for (int i = 0; i < 12; ++i) {
        const fs::path file = shots / ("shot " + std::to_string(i) + ".png");
        qor::testing::write_png_file(file, 960, 540, qor::testing::busy_pattern);
        set_age(file, std::chrono::seconds(10 + i));
    }
    qor::LauncherState& s = qor::launcher_state();
    s.screenshot_list = qor::list_screenshots(s.paths);
    qor::queue_thumbnails();
    qor::queue_thumbnails();
    std::size_t done = 0;
    {
        std::lock_guard guard(s.thumbnail_lock);
        done = s.thumbnails.size();
    }
    EXPECT_LT(done, 12u);
    qor::wait_for_thumbnails();
    std::lock_guard guard(s.thumbnail_lock);
    EXPECT_EQ(s.thumbnails.size(), 12u);
    EXPECT_EQ(s.newest_picture_path, s.screenshot_list.front());
}

// Files that do not decode get no thumbnail (the placeholder stays) and the viewer shows only its
// backdrop: a truncated PNG, a BMP 0 rows high, an RLE BMP, text named .png, and a PNG whose header
// claims 100000 x 100000, refused from its header before any pixel memory.
TEST_F(Gallery, PicturesThatDoNotDecodeAreSkipped) {
    const auto grey = [](int, int) { return 0x808080u; };
    qor::testing::write_png_file(shots / "good.png", 64, 36, grey);
    std::vector<std::uint8_t> truncated;
    {
        qor::testing::write_png_file(root / "whole.png", 400, 300, qor::testing::busy_pattern);
        truncated = qor::testing::read_bytes_file(root / "whole.png");
        truncated.resize(truncated.size() / 2);
    }
    std::vector<std::uint8_t> rle = qor::testing::bmp_bytes(16, 16, 24, grey, 1);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        qor::PictureStatus status;
    } cases[] = {
        {"truncated.png", truncated, qor::PictureStatus::not_decodable},
        {"flat.bmp", qor::testing::bmp_bytes(16, 0, 24, grey), qor::PictureStatus::empty},
        {"narrow.bmp", qor::testing::bmp_bytes(0, 16, 32, grey), qor::PictureStatus::empty},
        {"rle.bmp", rle, qor::PictureStatus::not_decodable},
        {"text.png", {'h', 'e', 'l', 'l', 'o'}, qor::PictureStatus::not_decodable},
        {"huge.png", png_header_only(100000, 100000), qor::PictureStatus::too_large},
        {"wide.png", png_header_only(16385, 16), qor::PictureStatus::too_large},
    };
    for (const auto& c : cases) {
        qor::testing::write_bytes_file(shots / c.name, c.bytes);
        const qor::Picture p = qor::decode_picture_file(shots / c.name);
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_FALSE(p.surface) << c.name;
    }
    const qor::Picture huge = qor::read_picture_header(png_header_only(100000, 100000));
    EXPECT_EQ(huge.width, 100000);
    EXPECT_EQ(huge.height, 100000);
    set_age(shots / "good.png", 1000s);

    open_gallery();
    qor::LauncherState& s = qor::launcher_state();
    EXPECT_EQ(s.screenshot_list.size(), 8u) << "all are listed";
    {
        std::lock_guard guard(s.thumbnail_lock);
        ASSERT_EQ(s.thumbnails.size(), 1u);
        EXPECT_EQ(s.thumbnails.begin()->first, shots / "good.png");
    }
    s.viewer_index = 0;
    paint();
    EXPECT_FALSE(s.viewer_picture) << s.screenshot_list[0];
    EXPECT_EQ(s.viewer_picture_path, s.screenshot_list[0]);
}

// A shot that was read and did not decode is not read again by later refreshes, neither as the newest
// shot nor as another; a good shot between them keeps its thumbnail.
TEST_F(Gallery, AShotThatDoesNotDecodeIsReadOnce) {
    qor::testing::write_png_file(shots / "good.png", 64, 36, [](int, int) { return 0x808080u; });
    qor::testing::write_bytes_file(shots / "newest.png", {'h', 'e', 'l', 'l', 'o'});
    qor::testing::write_bytes_file(shots / "oldest.bmp", {'B', 'M'});
    set_age(shots / "newest.png", 10s);
    set_age(shots / "good.png", 20s);
    set_age(shots / "oldest.bmp", 30s);
    qor::LauncherState& s = qor::launcher_state();
    qor::refresh_lists();
    qor::wait_for_thumbnails();
    ASSERT_EQ(s.screenshot_list.size(), 3u);
    ASSERT_EQ(s.screenshot_list.front(), shots / "newest.png");
    host::testing::clear_failures();
    for (int refresh = 0; refresh < 2; ++refresh) {
        qor::refresh_lists();
        qor::wait_for_thumbnails();
    }
    EXPECT_EQ(host::testing::call_count(host::testing::FileOp::open_read), 0u);
    std::lock_guard guard(s.thumbnail_lock);
    EXPECT_EQ(s.thumbnails.size(), 1u);
    EXPECT_TRUE(s.thumbnails.contains(shots / "good.png"));
}

// Once every shot is deleted, the Play page's picture goes with them.
TEST_F(Gallery, ThePlayPageLosesItsPictureWithTheLastShot) {
    make_shots(2);
    qor::LauncherState& s = qor::launcher_state();
    qor::refresh_lists();
    qor::wait_for_thumbnails();
    {
        std::lock_guard guard(s.thumbnail_lock);
        ASSERT_TRUE(s.newest_picture);
    }
    for (const fs::path& shot : s.screenshot_list)
        fs::remove(shot);
    qor::refresh_lists();
    qor::wait_for_thumbnails();
    EXPECT_TRUE(s.screenshot_list.empty());
    std::lock_guard guard(s.thumbnail_lock);
    EXPECT_FALSE(s.newest_picture);
    EXPECT_TRUE(s.newest_picture_path.empty());
}

// The caps: a picture of more than 64 megapixels within 16384 on each side is refused from its header,
// one just within them is not (neither is decoded here).
TEST(GalleryCaps, SizesBeyondTheCapsAreRefusedFromTheHeader) {
    const struct {
        std::int32_t width, height;
        qor::PictureStatus status;
    } cases[] = {
        {16384, 3906, qor::PictureStatus::decoded}, {16384, 3907, qor::PictureStatus::too_large},
        {16385, 1, qor::PictureStatus::too_large},  {1, 16385, qor::PictureStatus::too_large},
        {1, -16384, qor::PictureStatus::decoded},
    };
    for (const auto& c : cases) {
        // Only the header is there: a size within the caps reads as damaged (no pixels), one beyond them
        // as too large, so the caps come before the pixel area is looked at.
        std::vector<std::uint8_t> b(54);
        b[0] = 'B';
        b[1] = 'M';
        qor::testing::put32(b, 10, 54);
        qor::testing::put32(b, 14, 40);
        qor::testing::put32(b, 18, static_cast<std::uint32_t>(c.width));
        qor::testing::put32(b, 22, static_cast<std::uint32_t>(c.height));
        b[26] = 1;
        b[28] = 32;
        const qor::Picture p = qor::read_picture_header(b);
        EXPECT_EQ(p.status == qor::PictureStatus::too_large, c.status == qor::PictureStatus::too_large)
            << c.width << " x " << c.height;
    }
}

// A shot the game wrote while the launcher was hidden is listed first after the game's end, gets its
// thumbnail, and becomes the Play page's picture in place of the older one.
TEST_F(Gallery, AShotTakenDuringTheGameBecomesThePlayPagesPicture) {
    make_shots(2);
    qor::LauncherState& s = qor::launcher_state();
    qor::refresh_lists();
    qor::wait_for_thumbnails();
    ASSERT_EQ(s.screenshot_list.size(), 2u);
    EXPECT_EQ(s.newest_picture_path, s.screenshot_list[0]);

    const fs::path made = root / "made.png";
    qor::testing::write_png_file(made, 960, 540, [](int x, int) { return x < 480 ? 0xE47C08u : 0x1060A0u; });
    const fs::path taken = shots / "Vantrelle 2 2025-03-01 20-00-00.png";
    s.game_process = std::make_shared<host::Child>(host::Child::start(
        "/bin/sh", {"-c", "cp '" + made.string() + "' '" + taken.string() + ".part' && mv '" +
                              taken.string() + ".part' '" + taken.string() + "'"}));
    s.game_process->wait_for(-1);
    s.game_started = qor::now_seconds();
    qor::on_game_exit();
    qor::wait_for_thumbnails();
    ASSERT_EQ(s.screenshot_list.size(), 3u);
    EXPECT_EQ(s.screenshot_list[0], taken);
    {
        std::lock_guard guard(s.thumbnail_lock);
        EXPECT_EQ(s.newest_picture_path, taken);
        EXPECT_TRUE(s.thumbnails.contains(taken));
        EXPECT_EQ(qor::testing::pixel_at(s.newest_picture.get(), 100, 500), 0xFFE47C08u);
    }
    s.play_error.clear();
    EXPECT_TRUE(qor::testing::paint_for_review("play-background"));
}
