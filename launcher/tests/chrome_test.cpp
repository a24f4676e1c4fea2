// The frame and its pieces: the toast, the progress line, the tip line, the icon, and the test screens
// written as PNG files for review (build/screenshots/launcher).
#include "launcher/chrome.h"

#include "frontkit/drawing.h"
#include "frontkit/localisation.h"
#include "host/file.h"
#include "host/process.h"
#include "host/tests/temp_folder.h"
#include "launcher/actions.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_main.h"
#include "launcher/play_page.h"
#include "launcher/state.h"
#include "launcher/tests/picture_files.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <cairo.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using qor::testing::read_text;
using qor::testing::write_text;

const char* const screen_ids[] = {"home",        "settings",    "controls",       "saves",
                                  "screenshots", "setup",       "about",          "wizard-welcome",
                                  "wizard-disc", "wizard-copy", "wizard-prepare", "wizard-ready"};

// The folders beside the runtime that the Play, Memory Card and Screenshots screens show: two saves on
// the card, two backups, three screenshots.
void make_runtime_folders(const fs::path& root) {
    const fs::path card = root / "saves" / "mc0";
    for (const char* save : {"BASLUS-99001CAREER", "BASLUS-99001SETTINGS"}) {
        fs::create_directories(card / save);
        write_text(card / save / "data", std::string(9000, 's'));
    }
    for (const char* backup : {"2025-02-27 21-15-40", "2025-03-01 18-04-09 (before restoring)"}) {
        fs::create_directories(root / "saves" / "backups" / backup / "mc0" / "BASLUS-99001CAREER");
        write_text(root / "saves" / "backups" / backup / "mc0" / "BASLUS-99001CAREER" / "data",
                   std::string(20000, 'b'));
    }
    fs::create_directories(root / "screenshots");
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t sky = 0x3A6EA5u + static_cast<std::uint32_t>(i) * 0x101010u;
        qor::testing::write_png_file(
            root / "screenshots" / ("Vantrelle 2 2025-03-01 18-04-0" + std::to_string(7 + i) + ".png"), 960,
            540, [sky](int x, int y) {
                if (y > 300 + (x % 200 < 100 ? x % 100 : 100 - x % 100) / 4)
                    return 0x2B2F33u + static_cast<std::uint32_t>((x / 8 + y / 8) % 2) * 0x080808u;
                return y > 290 ? 0xE47C08u : sky - static_cast<std::uint32_t>(y / 24) * 0x010101u;
            });
    }
}

// A fixture root for the test variant: launcher.ini with the sample's disc, a verified time and two
// sessions, an empty mount table, a fontconfig that offers only the DejaVu families, and the runtime's
// folders of saves, backups and screenshots.
fs::path make_fixture_root(std::string_view stem) {
    const fs::path root = host::testing::fresh_temp_folder(stem);
    make_runtime_folders(root);
    fs::copy_file(QOR_LAUNCHER_FIXTURE, root / "launcher_fixture");
    write_text(root / "launcher.ini", std::string("[disc]\nfolder=") + QOR_SAMPLE_DISC +
                                          "\nverified=1700000000\n[stats]\nsessions=2\nplayed_seconds=5400\n"
                                          "last_played=1700000000\n");
    write_text(root / "mounts", "");
    write_text(root / "fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                    "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                                    "<cachedir>" +
                                        (root / "fontcache").string() + "</cachedir></fontconfig>\n");
    return root;
}

host::ProcessResult run_fixture(const fs::path& root, const std::vector<std::string>& words) {
    std::vector<std::string> args = {"-u",
                                     "DISPLAY",
                                     "QOR_LAUNCHER_DIR=" + root.string(),
                                     "QOR_TEST_MOUNTINFO=" + (root / "mounts").string(),
                                     "FONTCONFIG_FILE=" + (root / "fonts.conf").string(),
                                     (root / "launcher_fixture").string()};
    args.insert(args.end(), words.begin(), words.end());
    return host::run_process("/usr/bin/env", args);
}

struct Picture {
    int width = 0, height = 0;
    std::set<std::uint32_t> colours; // a sample of its pixels
};

Picture read_png(const fs::path& file) {
    Picture p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < p.height; y += 7)
            for (int x = 0; x < p.width; x += 7)
                p.colours.insert(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]);
    }
    cairo_surface_destroy(s);
    return p;
}

// The launcher's state for a frame of the screenshot size.
class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        qor::start_drawing_kit();
        qor::reset_launcher_state();
        qor::LauncherState& s = qor::launcher_state();
        s.client_width = 1920;
        s.client_height = 1080;
        s.scale = 1.5f;
        s.prepare_status = qor::prepare_prepared;
        fs::create_directories(QOR_SCREENSHOTS);
    }
    void TearDown() override {
        qor::testing::use_clock({});
        qor::reset_launcher_state();
    }
    // Paints one frame and keeps it beside the test screens.
    Picture paint(const std::string& name) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
        cairo_t* cr = cairo_create(surface);
        qor::paint_all(cr);
        cairo_destroy(cr);
        const fs::path file = fs::path(QOR_SCREENSHOTS) / ("launcher-" + name + ".png");
        EXPECT_TRUE(qor::write_png(file, surface)) << name;
        cairo_surface_destroy(surface);
        return read_png(file);
    }
    bool has_item(int id) {
        for (const qor::FocusItem& item : qor::launcher_state().focus_items)
            if (item.id == id)
                return true;
        return false;
    }
};

} // namespace

// --screenshot on a fixture root: twelve 1920 x 1080 PNG files that pngcheck accepts, none blank, and the
// font names; every screen registers its controls, so the run exits 0 and says nothing.
TEST(TestScreens, ScreenshotWritesTwelvePicturesAndTheFontNames) {
    const fs::path root = make_fixture_root("launcher_screens");
    const fs::path folder = QOR_SCREENSHOTS;
    for (const char* id : screen_ids)
        fs::remove(folder / (std::string("launcher-") + id + ".png"));
    const host::ProcessResult r = run_fixture(root, {"--screenshot", folder.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "");
    for (const char* id : screen_ids) {
        const fs::path file = folder / (std::string("launcher-") + id + ".png");
        const host::ProcessResult check = host::run_process("/usr/bin/pngcheck", {file.string()});
        EXPECT_EQ(check.exit_code, 0) << id << ": " << check.output;
        const Picture p = read_png(file);
        EXPECT_EQ(p.width, 1920) << id;
        EXPECT_EQ(p.height, 1080) << id;
        EXPECT_GT(p.colours.size(), 50u) << id << " is blank";
    }
    const std::string fonts = read_text(folder / "launcher-fonts.txt");
    EXPECT_EQ(fonts, "DejaVu Sans Bold; DejaVu Sans Condensed; DejaVu Sans; \n");
    fs::remove_all(root);
}

// --selftest draws the same screens, writes nothing and passes (a CI gate); --screenshot into a path that is
// a file cannot write, and says so with exit code 1.
TEST(TestScreens, SelftestWritesNothingAndAnUnwritableFolderFails) {
    const fs::path root = make_fixture_root("launcher_selftest");
    std::set<fs::path> before;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.path().string().starts_with((root / "fontcache").string()))
            before.insert(e.path());
    const host::ProcessResult selftest = run_fixture(root, {"--selftest"});
    EXPECT_EQ(selftest.exit_code, 0) << selftest.output;
    EXPECT_EQ(selftest.output, "");
    std::set<fs::path> after;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.path().string().starts_with((root / "fontcache").string()))
            after.insert(e.path());
    EXPECT_EQ(after, before);

    write_text(root / "a file", "");
    const host::ProcessResult shots = run_fixture(root, {"--screenshot", (root / "a file").string()});
    EXPECT_EQ(shots.exit_code, 1);
    EXPECT_NE(shots.output.find("screen home could not be written\n"), std::string::npos) << shots.output;
    EXPECT_NE(shots.output.find("launcher-fonts.txt could not be written\n"), std::string::npos);
    fs::remove_all(root);
}

// One PNG write failing (through the file layer's failure seam) is reported and fails the run.
TEST_F(Frame, AFailedPictureWriteFailsTheScreens) {
    const fs::path folder = host::testing::fresh_temp_folder("launcher_failed_png");
    host::testing::inject_failure(host::testing::FileOp::create, 5);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qor::render_screens(folder), 1);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    host::testing::clear_failures();
    EXPECT_NE(errors.find("screen home could not be written\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("screen settings could not be written"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(folder / "launcher-home.png"));
    EXPECT_TRUE(fs::exists(folder / "launcher-settings.png"));
    fs::remove_all(folder);
}

// States of the Play page beside the test screens: an error block (its buttons on row 2), "Prepare &
// Play", a preparation in progress, controller hints, a toast half faded.
TEST_F(Frame, PlayPageStatesArePaintedForReview) {
    qor::LauncherState& s = qor::launcher_state();
    s.play_error = "The game stopped: The game ended without a message (it may have crashed).";
    EXPECT_GT(paint("play-error").colours.size(), 50u);
    EXPECT_TRUE(has_item(4) && has_item(5));
    s.play_error.clear();

    s.prepare_status = qor::prepare_again;
    EXPECT_GT(paint("play-prepare").colours.size(), 50u);
    EXPECT_FALSE(has_item(4)) << "the in-game keys instead of the error block";

    s.job.running = true;
    s.job.kind = qor::kind_prepare;
    s.job.progress = 0.6;
    qor::set_job_status(s.job, "Compiling the game's code for your processor");
    EXPECT_GT(paint("play-preparing").colours.size(), 50u);
    s.job.running = false;

    s.pad_connected = true;
    EXPECT_GT(paint("play-controller").colours.size(), 50u);

    double clock = 100;
    qor::testing::use_clock([&] { return clock; });
    qor::show_toast("The game is prepared");
    clock = 103.25;
    EXPECT_GT(paint("play-toast").colours.size(), 50u);
}

// The Disc & Setup page: the buttons that need a good disc folder only with one, progress and Cancel in
// place of the buttons while a copy or a check runs.
TEST_F(Frame, SetupPageStatesArePaintedForReview) {
    qor::LauncherState& s = qor::launcher_state();
    s.page = qor::page_setup;
    s.ini.folder = "/home/user/Vantrelle 2/disc";
    s.paths.root = "/home/user/Vantrelle 2";
    s.paths.recompiler_exe = "/home/user/Vantrelle 2/qorrecomp";
    s.folder_check_code = 0;
    s.ini.verified = 1;
    EXPECT_GT(paint("setup-good").colours.size(), 50u);
    EXPECT_TRUE(has_item(70) && has_item(71) && has_item(72));
    EXPECT_FALSE(has_item(75));

    s.folder_check_code = 4;
    s.folder_check_message = "SLUS_990.01 is not the supported version (another edition or a damaged copy).";
    s.ini.verified = 0;
    s.paths.recompiler_exe.clear();
    EXPECT_GT(paint("setup-failing").colours.size(), 50u);
    EXPECT_FALSE(has_item(70) || has_item(71)) << "no check or prepare of a folder that failed";
    EXPECT_TRUE(has_item(72) && has_item(73) && has_item(74));

    s.folder_check_code = 0;
    for (const auto& [kind, name, status] :
         {std::tuple{qor::kind_copy, "setup-copying", "Copying SLUS_990.01"},
          std::tuple{qor::kind_verify, "setup-checking", "Checking KVXQOR/ZZDATA.BIN"}}) {
        s.job.running = true;
        s.job.kind = kind;
        s.job.progress = 0.4;
        qor::set_job_status(s.job, status);
        EXPECT_GT(paint(name).colours.size(), 50u);
        EXPECT_TRUE(has_item(75)) << name;
        EXPECT_FALSE(has_item(70)) << name;
    }
    s.job.kind = qor::kind_check_package;
    paint("setup-package-check");
    EXPECT_FALSE(has_item(75)) << "the package check shows no progress here";
    EXPECT_TRUE(has_item(70));
    s.job.running = false;
}

// The wizard's steps beyond the test screens: the disc step offers three of four drives (the folder button
// under them, the red message below), the prepare step after a failure has Try Again instead of Cancel.
TEST_F(Frame, WizardStatesArePaintedForReview) {
    qor::LauncherState& s = qor::launcher_state();
    s.wizard_open = true;
    s.wizard_step = qor::wizard_disc;
    s.drives = {{"/media/user/VANTRELLE2", "VANTRELLE2", true},
                {"/mnt/cdrom", "VANTRELLE2", true},
                {"/media/user/STICK", "", false},
                {"/media/user/FOURTH", "VANTRELLE2", true}};
    s.wizard_message =
        "Copying SLUS_990.01 failed (error 5). Is the disc clean, and is there enough free space?";
    EXPECT_GT(paint("wizard-disc-drives").colours.size(), 50u);
    for (int id : {300, 301, 302})
        EXPECT_TRUE(has_item(id)) << id;
    EXPECT_FALSE(has_item(303)) << "at most three drives";
    const auto folder = std::find_if(s.focus_items.begin(), s.focus_items.end(),
                                     [](const qor::FocusItem& i) { return i.id == 91; });
    ASSERT_NE(folder, s.focus_items.end());
    EXPECT_EQ(folder->row, 3);
    EXPECT_FLOAT_EQ(folder->y, 326 + 3 * 72 + 6);

    s.wizard_step = qor::wizard_prepare;
    s.job.running = false;
    {
        std::lock_guard guard(s.job.lock);
        s.job.message = "Preparing the game failed: linking failed (details in prepare.log)";
    }
    EXPECT_GT(paint("wizard-prepare-failed").colours.size(), 50u);
    EXPECT_TRUE(has_item(94));
    EXPECT_FALSE(has_item(75));

    s.wizard_step = qor::wizard_check;
    s.job.running = true;
    s.job.kind = qor::kind_verify;
    s.job.progress = 0.7;
    qor::set_job_status(s.job, "Checking KVXQOR/ZZDATA.BIN");
    EXPECT_GT(paint("wizard-check").colours.size(), 50u);
    EXPECT_TRUE(has_item(75));
    s.job.running = false;
}

// The toast is opaque for 3 s, fades linearly to 3.5 s and is gone after; its box grows with the text up
// to 940 units and keeps its right edge at 1236.
TEST(Toast, FadesWithAgeAndKeepsItsRightEdge) {
    const std::pair<double, double> fades[] = {{0, 1},     {2.9, 1}, {3, 1},   {3.25, 0.5},
                                               {3.4, 0.2}, {3.5, 0}, {3.6, 0}, {-0.1, 0}};
    for (auto [age, fade] : fades)
        EXPECT_NEAR(qor::toast_fade(age), fade, 1e-9) << age;
    const std::pair<float, float> widths[] = {{100, 148}, {892, 940}, {1000, 940}};
    for (auto [text, width] : widths) {
        const qor::RectF box = qor::toast_box(text);
        EXPECT_FLOAT_EQ(box.width, width) << text;
        EXPECT_FLOAT_EQ(box.x + box.width, 1236) << text;
    }
}

// The progress line: a job's status, or for a copy its bytes and rate (over at least 0.5 s), and after
// 3 s also the time left (plus 30 s).
TEST(ProgressLine, ShowsTheCopysRateAndLaterTheTimeLeft) {
    qor::set_language(qor::language_english);
    qor::reset_launcher_state();
    qor::LauncherState& s = qor::launcher_state();
    constexpr std::int64_t mib = 1048576;
    s.job.kind = qor::kind_copy;
    s.job.start_time = 1000;
    s.job.bytes_total = 100 * mib;
    struct Case {
        double now;
        std::int64_t done;
        std::string line;
    };
    const Case cases[] = {
        {1000.2, 10 * mib,
         qor::format_size(10 * mib) + " of " + qor::format_size(100 * mib) + "  ·  20 MB/s"},
        {1002, 10 * mib, qor::format_size(10 * mib) + " of " + qor::format_size(100 * mib) + "  ·  5 MB/s"},
        {1004, 40 * mib,
         qor::format_size(40 * mib) + " of " + qor::format_size(100 * mib) + "  ·  10 MB/s  ·  about " +
             qor::format_duration(36) + " left"},
    };
    for (const Case& c : cases) {
        s.job.bytes_done = c.done;
        EXPECT_EQ(qor::progress_line(c.now), c.line) << c.now;
    }
    s.job.kind = qor::kind_prepare;
    qor::set_job_status(s.job, "Linking");
    EXPECT_EQ(qor::progress_line(1004), "Linking");
    qor::reset_launcher_state();
}

// The tip line by the running job, the wizard, the page and the package's state.
TEST(TipLine, FollowsTheJobTheWizardThePageAndThePreparation) {
    qor::reset_launcher_state();
    qor::LauncherState& s = qor::launcher_state();
    struct Case {
        bool job;
        std::int32_t kind;
        bool wizard;
        std::int32_t page;
        std::int32_t status;
        const char* tip;
    };
    const char* ready = "Ready to race! In the game: F1 settings, F12 screenshot, Alt+Enter full screen.";
    const char* needs = "The game needs preparing (about a minute) - press Play.";
    const Case cases[] = {
        {true, qor::kind_prepare, false, 0, 1, "Linking"},
        {true, qor::kind_copy, true, 0, 1, "Linking"},
        {true, qor::kind_check_package, false, 0, 1, "Checking the game files..."},
        {false, 0, true, 2, 3, "Your disc is only read. Nothing is downloaded and nothing leaves this PC."},
        {false, 0, false, 2, 3,
         "Select a box and press a key or button for it. Esc cancels, Delete clears a key."},
        {false, 0, false, 0, 0, ready},
        {false, 0, false, 0, 1, "Checking the game files..."},
        {false, 0, false, 1, 2, ready},
        {false, 0, false, 0, 3, needs},
        {false, 0, false, 6, 4, needs},
    };
    qor::set_job_status(s.job, "Linking");
    for (const Case& c : cases) {
        s.job.running = c.job;
        s.job.kind = c.kind;
        s.wizard_open = c.wizard;
        s.page = c.page;
        s.prepare_status = c.status;
        EXPECT_EQ(qor::tip_text(), c.tip) << c.job << c.kind << c.wizard << c.page << c.status;
    }
    s.job.running = false;
    qor::reset_launcher_state();
}

// The window icon: straight ARGB pixels, transparent in the rounded corners, opaque inside.
TEST(WindowIcon, IsARoundedSquareWithTheLogo) {
    for (int size : {16, 32, 64}) {
        const std::vector<std::uint32_t> icon = qor::make_window_icon(size);
        ASSERT_EQ(icon.size(), static_cast<std::size_t>(size * size));
        EXPECT_LT(icon[0] >> 24, 64u) << size << ": the corner is cut";
        EXPECT_EQ(icon[static_cast<std::size_t>(size * size / 2 + 2)] >> 24, 255u) << size;
        std::set<std::uint32_t> colours(icon.begin(), icon.end());
        EXPECT_GT(colours.size(), 10u) << size;
    }
    EXPECT_TRUE(qor::make_window_icon(0).empty());
}
