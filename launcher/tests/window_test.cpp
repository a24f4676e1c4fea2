// The launcher's window under an X server (the tests run under Xvfb).
#include "launcher/window.h"

#include "host/instance.h"
#include "host/process.h"
#include "host/tests/temp_folder.h"
#include "launcher/disc_folder.h"
#include "launcher/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "the window tests need an X server (run them under xvfb-run)";
        qor::reset_launcher_state();
        std::string error;
        ASSERT_TRUE(qor::open_launcher_window(&error)) << error;
    }
    void TearDown() override { qor::reset_launcher_state(); }
};

host::Event user_event(int code) {
    host::Event e;
    e.kind = host::EventKind::user;
    e.code = code;
    return e;
}

// Drops what is queued and what comes within a moment (the server's expose after a show).
void drain() {
    host::Event e;
    while (host::wait_event(e, 200)) {
    }
}

void push_close() {
    host::Event e;
    e.kind = host::EventKind::close;
    host::testing::push_event(e);
}

} // namespace

TEST(FirstSize, FollowsTheDpiScaleWithinTheUsableArea) {
    struct Case {
        double dpi_scale;
        host::Rect work;
        host::Rect window;
    };
    const Case cases[] = {
        {1.0, {0, 0, 1920, 1040}, {320, 160, 1280, 720}},
        {1.5, {0, 0, 1920, 1040}, {110, 42, 1700, 956}},
        {1.0, {1920, 30, 1920, 1050}, {2240, 195, 1280, 720}},
        {1.0, {0, 0, 1280, 720}, {51, 29, 1177, 662}},
        {2.0, {0, 0, 3840, 2160}, {640, 360, 2560, 1440}},
    };
    for (const Case& c : cases) {
        const host::Rect r = qor::first_window_size(c.dpi_scale, c.work);
        EXPECT_EQ(r.x, c.window.x) << c.dpi_scale << " " << c.work.width;
        EXPECT_EQ(r.y, c.window.y) << c.dpi_scale << " " << c.work.width;
        EXPECT_EQ(r.width, c.window.width) << c.dpi_scale << " " << c.work.width;
        EXPECT_EQ(r.height, c.window.height) << c.dpi_scale << " " << c.work.width;
    }
}

TEST(FirstSize, RecommendedResolutionFollowsTheMonitorHeight) {
    const std::pair<int, int> cases[] = {{720, 3},  {1080, 3}, {1200, 3}, {1201, 4},
                                         {1440, 4}, {1600, 4}, {2160, 5}};
    for (auto [height, choice] : cases)
        EXPECT_EQ(qor::recommended_resolution_for(height), choice) << height;
    qor::reset_launcher_state();
    EXPECT_EQ(qor::launcher_state().recommended_resolution, 3) << "when the monitor cannot be asked";
    EXPECT_EQ(qor::launcher_state().monitor_height, 1080);
}

TEST_F(LauncherWindow, OpensHiddenAtItsFirstSize) {
    qor::LauncherState& s = qor::launcher_state();
    const host::Rect expected =
        qor::first_window_size(s.window->display_dpi() / 96.0, s.window->usable_bounds());
    EXPECT_FALSE(s.window->visible());
    EXPECT_EQ(s.client_width, expected.width);
    EXPECT_EQ(s.client_height, expected.height);
    EXPECT_FLOAT_EQ(s.scale, std::min(expected.width / 1280.0f, expected.height / 720.0f));
    EXPECT_EQ(s.monitor_height, s.window->display_bounds().height);
}

// A "show" from a later start shows the window, except while a game runs: the pages must not change
// the memory card under the game.
TEST_F(LauncherWindow, ShowRequestsShowTheWindowUnlessAGameRuns) {
    qor::LauncherState& s = qor::launcher_state();
    s.game_process = std::make_unique<host::Child>(host::Child::start("/bin/sleep", {"5"}));
    EXPECT_TRUE(qor::handle_event(user_event(qor::event_show)));
    EXPECT_FALSE(s.window->visible());
    s.game_process->kill();
    s.game_process->wait_for(-1);
    s.game_process.reset();
    EXPECT_TRUE(qor::handle_event(user_event(qor::event_show)));
    EXPECT_TRUE(s.window->visible());
}

// The whole path: a second launcher exits at once and the first shows itself.
TEST_F(LauncherWindow, SecondStartExitsAndTheFirstShowsItself) {
    qor::LauncherState& s = qor::launcher_state();
    const fs::path runtime = host::testing::fresh_temp_folder("launcher_second");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QOR_LAUNCHER_DIR", runtime.c_str(), 1);
    host::SingleInstance::Outcome outcome;
    auto instance = host::SingleInstance::acquire(runtime, qor::event_show, outcome);
    ASSERT_EQ(outcome, host::SingleInstance::Outcome::first);
    drain();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(host::run_process(QOR_LAUNCHER_FIXTURE, {}).exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    host::Event e;
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i)
        if (host::wait_event(e, 50) && e.kind == host::EventKind::user && e.code == qor::event_show)
            shown = qor::handle_event(e) && s.window->visible();
    EXPECT_TRUE(shown);
    instance.reset();
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("QOR_LAUNCHER_DIR");
    fs::remove_all(runtime);
}

// Moving to another display applies the first-size rule for it.
TEST_F(LauncherWindow, DisplayChangeAppliesTheFirstSize) {
    qor::LauncherState& s = qor::launcher_state();
    const int width = s.client_width, height = s.client_height;
    s.window->place({10, 10, 400, 300});
    host::Event e;
    e.kind = host::EventKind::size_changed;
    e.width = 400;
    e.height = 300;
    qor::handle_event(e);
    EXPECT_EQ(s.client_width, 400);
    EXPECT_FLOAT_EQ(s.scale, 400 / 1280.0f); // the smaller of the two factors
    e.kind = host::EventKind::display_changed;
    qor::handle_event(e);
    EXPECT_EQ(s.client_width, width);
    EXPECT_EQ(s.client_height, height);
    EXPECT_EQ(s.window->client_size().width, width);
}

// Minimising gives a 0 x 0 client: scale 0, nothing painted, the back buffer kept; restoring sets the
// scale from the client again.
TEST_F(LauncherWindow, MinimiseAndRestore) {
    qor::LauncherState& s = qor::launcher_state();
    qor::paint();
    cairo_surface_t* kept = s.back_buffer.get();
    ASSERT_NE(kept, nullptr);
    const int width = s.client_width, height = s.client_height;
    const float scale = s.scale;
    host::Event e;
    e.kind = host::EventKind::minimised;
    qor::handle_event(e);
    EXPECT_EQ(s.client_width, 0);
    EXPECT_EQ(s.client_height, 0);
    EXPECT_EQ(s.scale, 0.0f);
    const auto painted = qor::testing::paint_count();
    qor::paint();
    EXPECT_EQ(qor::testing::paint_count(), painted) << "nothing is painted while minimised";
    EXPECT_EQ(s.back_buffer.get(), kept);
    e.kind = host::EventKind::restored;
    qor::handle_event(e);
    EXPECT_EQ(s.client_width, width);
    EXPECT_EQ(s.client_height, height);
    EXPECT_FLOAT_EQ(s.scale, scale);
    qor::paint();
    EXPECT_EQ(s.back_buffer.get(), kept) << "same size, same buffer";
}

TEST_F(LauncherWindow, UserEventFromAThreadRepaints) {
    // Hidden, so no expose from another test's window on the same server adds a paint.
    drain();
    // The first frame places the focus (the repair asks for one more frame); the second is settled.
    qor::paint();
    qor::paint();
    const auto before = qor::testing::paint_count();
    std::thread poster([] {
        std::this_thread::sleep_for(200ms);
        host::post_user_event(qor::event_redraw);
        std::this_thread::sleep_for(300ms);
        push_close();
    });
    qor::run_window_loop();
    poster.join();
    EXPECT_EQ(qor::testing::paint_count(), before + 1);
}

// A folder check held on its thread: the window keeps ticking and painting, the Disc & Setup page says
// "Checking..." without Check All Files and Prepare Again, and the result arrives as a user event.
TEST_F(LauncherWindow, AHeldFolderCheckDoesNotHoldTheWindow) {
    qor::LauncherState& s = qor::launcher_state();
    s.page = qor::page_setup;
    s.ini.folder = QOR_SAMPLE_DISC;
    drain();
    qor::testing::hold_folder_checks(true);
    qor::recheck_disc_folder();
    int held_ticks = 0, ticks_after = 0;
    bool checking_painted = false, buttons_after = false;
    const auto has_item = [&s](int id) {
        return std::any_of(s.focus_items.begin(), s.focus_items.end(),
                           [id](const qor::FocusItem& item) { return item.id == id; });
    };
    const auto paints_before = qor::testing::paint_count();
    qor::testing::on_each_tick([&] {
        if (qor::folder_check_running()) {
            s.dirty = true;
            if (++held_ticks > 1 && !has_item(70) && !has_item(71) && has_item(72))
                checking_painted = true;
            if (held_ticks == 10)
                qor::testing::hold_folder_checks(false);
        } else if (++ticks_after == 3) {
            buttons_after = has_item(70) && has_item(71);
            push_close();
        }
    });
    qor::run_window_loop();
    qor::testing::on_each_tick({});
    qor::testing::hold_folder_checks(false);
    EXPECT_GE(held_ticks, 10);
    EXPECT_GT(qor::testing::paint_count(), paints_before);
    EXPECT_TRUE(checking_painted);
    EXPECT_TRUE(buttons_after);
    EXPECT_EQ(s.folder_check_code, 0);
}

// The tick runs when it is due even while mouse events keep coming. A loop whose events push the tick
// back gets none; a quarter of the ticks that fell due leaves room for paints that take more than a
// period (a sanitizer build on a loaded machine), which hold back every loop alike.
TEST_F(LauncherWindow, AStreamOfMouseEventsDoesNotHoldBackTheTick) {
    qor::LauncherState& s = qor::launcher_state();
    drain();
    const auto before = qor::testing::tick_count();
    const auto begin = std::chrono::steady_clock::now();
    std::thread pusher([id = s.window->id()] {
        const auto end = std::chrono::steady_clock::now() + 660ms;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            host::Event e;
            e.kind = host::EventKind::mouse_move;
            e.window = id;
            e.x = 400 + i % 300;
            e.y = 300;
            host::testing::push_event(e);
            std::this_thread::sleep_for(1ms);
        }
        push_close();
    });
    qor::run_window_loop();
    pusher.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(static_cast<double>(qor::testing::tick_count() - before), 0.25 * seconds * 1000 / qor::tick_ms);
}

TEST(DragZone, IsTheTitleBarLeftOfTheCaptionButtonsInDesignUnits) {
    struct Case {
        float scale;
        int x, y;
        bool drags;
    };
    const Case cases[] = {
        {1.0f, 0, 0, true},     {1.0f, 1187, 35, true},  {1.0f, 1188, 10, false}, {1.0f, 500, 36, false},
        {1.5f, 1781, 53, true}, {1.5f, 1782, 10, false}, {1.5f, 100, 54, false},  {0.0f, 10, 10, false},
    };
    for (const Case& c : cases) {
        qor::reset_launcher_state();
        qor::launcher_state().scale = c.scale;
        EXPECT_EQ(qor::in_drag_zone(c.x, c.y), c.drags) << c.scale << " " << c.x << "," << c.y;
    }
    qor::reset_launcher_state();
}

// The caption buttons: hover marks them, a click on close closes.
TEST_F(LauncherWindow, CaptionButtonsHoverAndClose) {
    qor::LauncherState& s = qor::launcher_state();
    s.scale = 1.0f;
    struct Case {
        int x, y;
        int hover;
    };
    const Case moves[] = {{1240, 10, 2}, {1200, 10, 1}, {1187, 10, 0}, {1240, 36, 0}, {1279, 0, 2}};
    for (const Case& c : moves) {
        host::Event e;
        e.kind = host::EventKind::mouse_move;
        e.x = c.x;
        e.y = c.y;
        s.dirty = false;
        const int before = s.caption_hover;
        EXPECT_TRUE(qor::handle_event(e));
        EXPECT_EQ(s.caption_hover, c.hover) << c.x << "," << c.y;
        EXPECT_EQ(s.dirty, before != c.hover) << "a change repaints";
    }
    host::Event leave;
    leave.kind = host::EventKind::mouse_leave;
    qor::handle_event(leave);
    EXPECT_EQ(s.caption_hover, 0);
    host::Event click;
    click.kind = host::EventKind::left_button;
    click.x = 1250;
    click.y = 20;
    s.job.running = true;
    s.job.kind = qor::kind_copy;
    EXPECT_FALSE(qor::handle_event(click)) << "close";
    EXPECT_TRUE(s.job.cancel) << "closing cancels a copy";
    s.job.cancel = false;
    s.job.kind = qor::kind_check_package;
    host::Event close;
    close.kind = host::EventKind::close;
    EXPECT_FALSE(qor::handle_event(close));
    EXPECT_FALSE(s.job.cancel) << "a package check is waited for, not cancelled";
    s.job.running = false;
}

// The wheel scrolls the screenshot grid between 0 and rows - 3, only on that page with the viewer closed.
TEST(Wheel, ScrollsTheScreenshotGridWithinItsRows) {
    qor::reset_launcher_state();
    qor::LauncherState& s = qor::launcher_state();
    s.page = qor::page_screenshots;
    s.screenshot_list.resize(20); // 5 rows
    const std::pair<int, int> steps[] = {{-1, 1}, {-1, 2}, {-1, 2}, {1, 1}, {1, 0}, {1, 0}};
    for (auto [wheel, scroll] : steps) {
        qor::on_wheel(wheel);
        EXPECT_EQ(s.screenshot_scroll, scroll);
    }
    s.screenshot_list.resize(12); // 3 rows never scroll
    qor::on_wheel(-1);
    EXPECT_EQ(s.screenshot_scroll, 0);
    s.screenshot_list.resize(20);
    s.page = qor::page_play;
    qor::on_wheel(-1);
    EXPECT_EQ(s.screenshot_scroll, 0) << "another page";
    s.page = qor::page_screenshots;
    s.viewer_index = 3;
    qor::on_wheel(-1);
    EXPECT_EQ(s.screenshot_scroll, 0) << "the viewer is open";
    qor::reset_launcher_state();
}

// The test variant as a program in a root of its own.
TEST(LauncherProgram, OpensItsBorderlessWindowAndClosesWithExitZero) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (run under xvfb-run)";
    const fs::path root = host::testing::fresh_temp_folder("launcher_program");
    fs::copy_file(QOR_LAUNCHER_FIXTURE, root / "launcher");
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("QOR_LAUNCHER_DIR", root.c_str(), 1);
    // The probe's connection also keeps Xvfb from resetting (and forgetting atoms) between clients.
    std::string error;
    auto probe = host::Window::create({"probe", "probe", 0, 0, 10, 10}, &error);
    ASSERT_NE(probe, nullptr) << error;
    // SDL marks a window borderless only through an atom a window manager makes; Xvfb has none.
    host::run_process("/usr/bin/xprop",
                      {"-root", "-f", "_MOTIF_WM_HINTS", "32c", "-set", "_MOTIF_WM_HINTS", "0"});
    // "--screenshot" without its folder is a normal start.
    host::Child launcher = host::Child::start(root / "launcher", {"--screenshot"});
    ASSERT_TRUE(launcher.started());
    std::smatch m;
    std::string tree;
    const std::regex row("(0x[0-9a-f]+) \"Vantrelle 2 - Vantrelle2PC\": \\(\"Vantrelle2PC.Launcher\" "
                         "\"Vantrelle2PC.Launcher\"\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
    // Other tests may show launcher windows on the same server: this one is the child's by its process id.
    const std::string pid_text = "_NET_WM_PID(CARDINAL) = " + std::to_string(launcher.pid()) + "\n";
    bool found = false;
    for (int i = 0; i < 100 && !found; ++i) {
        tree = host::run_process("/usr/bin/xwininfo", {"-root", "-tree"}).output;
        for (auto it = std::sregex_iterator(tree.begin(), tree.end(), row);
             it != std::sregex_iterator() && !found; ++it)
            if (host::run_process("/usr/bin/xprop", {"-id", (*it)[1], "_NET_WM_PID"}).output == pid_text) {
                m = *it;
                found = true;
            }
        if (!found)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(found) << tree;
    const host::Rect expected = qor::first_window_size(probe->display_dpi() / 96.0, probe->usable_bounds());
    EXPECT_EQ(std::stoi(m[2]), expected.width);
    EXPECT_EQ(std::stoi(m[3]), expected.height);
    EXPECT_EQ(std::stoi(m[4]), expected.x);
    EXPECT_EQ(std::stoi(m[5]), expected.y);
    const std::string hints = host::run_process("/usr/bin/xprop", {"-id", m[1], "_MOTIF_WM_HINTS"}).output;
    EXPECT_NE(hints.find("= 0x2, 0x0, 0x0, 0x0, 0x0"), std::string::npos) << "decorations off: " << hints;
    // An interrupt or termination is a close.
    launcher.kill(SIGTERM);
    ASSERT_TRUE(launcher.wait_for(5000));
    EXPECT_EQ(launcher.status().exit_code, 0);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("QOR_LAUNCHER_DIR");
    fs::remove_all(root);
}

TEST(LauncherProgram, WithoutAWindowExitsOneWithSdlsReason) {
    const fs::path root = host::testing::fresh_temp_folder("launcher_nowindow");
    host::ProcessResult r = host::run_process(
        "/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + root.string(),
                         "QOR_LAUNCHER_DIR=" + root.string(), "SDL_VIDEODRIVER=x11", QOR_LAUNCHER_FIXTURE});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(r.output.empty());
    fs::remove_all(root);
}

// The test modes draw off-screen: they need no display and open no window.
TEST(LauncherProgram, TestModesOpenNoWindow) {
    const fs::path root = host::testing::fresh_temp_folder("launcher_test_modes");
    const std::vector<std::string> modes[] = {{"--selftest"}, {"--screenshot", (root / "shots").string()}};
    for (const auto& words : modes) {
        std::vector<std::string> args = {"-u", "DISPLAY", "QOR_LAUNCHER_DIR=" + root.string(),
                                         QOR_LAUNCHER_FIXTURE};
        args.insert(args.end(), words.begin(), words.end());
        host::ProcessResult r = host::run_process("/usr/bin/env", args);
        EXPECT_EQ(r.exit_code, 0) << words[0] << ": " << r.output;
        EXPECT_EQ(r.output, "") << words[0];
    }
    fs::remove_all(root);
}
