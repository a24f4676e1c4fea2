// The game window under an X server: found by its title and class, sized by the work area, showing the
// presented frame letterboxed, switched to full screen and back by F11 and Alt+Enter, closed as a
// window manager closes it. Each test opens the first window of its process (the presentation is made
// fresh), so they run alike in one process and one by one.
#include "frontkit/settings.h"
#include "host/clock.h"
#include "host/keys.h"
#include "host/pad.h"
#include "host/process.h"
#include "host/tests/virtual_pad.h"
#include "host/window.h"
#include "native/base/switches.h"
#include "native/gs/frame.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/memory.h"
#include "native/gs/overlay.h"
#include "native/gs/present/presenter.h"
#include "native/gs/present/screenshots.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using gs_test::run;

// Waits up to five seconds for the condition.
template <class F> bool eventually(F condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

class GsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        gs::testing::reset_gs();
        // Each test's window is the first of a process, whatever ran before it.
        gs_test::fresh_presentation();
        folder = fs::path(QOR_SCENE_PICTURES) / "window" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        ini = folder / "qornative.ini";
        qor::save_settings(ini, qor::Settings{.renderer = 0, .fullscreen = 0, .aspect_ratio = 0});
        gs::testing::set_settings_file(ini);
    }
    void TearDown() override {
        gs::Shutdown();
        host::stop_pad_pump();
        gs::testing::reset_gs();
        gs::testing::set_switches({});
        gs::testing::set_settings_file({});
        // The window thread is gone: the variables go back as they were, and the switches with them.
        for (const auto& [name, value] : saved_environment) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        if (!saved_environment.empty())
            qor::read_runtime_switches();
    }
    // Sets the variable for this test and reads the runtime's switches again, before the window thread
    // starts (the window thread reads them).
    void set_environment(const char* name, const char* value) {
        if (std::none_of(saved_environment.begin(), saved_environment.end(),
                         [&](const auto& saved) { return saved.first == name; })) {
            const char* before = std::getenv(name);
            saved_environment.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        }
        setenv(name, value, 1);
        qor::read_runtime_switches();
    }
    // A 64 x 64 frame of four coloured quarters, displayed and presented.
    void present_quarters() {
        std::vector<std::uint8_t> bytes;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool right = x >= 32, bottom = y >= 32;
                bytes.insert(bytes.end(), {std::uint8_t(right ? 0xFF : 0), std::uint8_t(bottom ? 0xFF : 0),
                                           std::uint8_t(right && bottom ? 0 : 0x80), 0x80});
            }
        gs_test::upload(0x00, 0, 1, 0, 0, 64, 64, bytes);
        gs::WritePrivileged(0x12000000, 1, 8);
        gs::WritePrivileged(0x12000070, 1 << 9, 8);
        gs::WritePrivileged(0x12000080, 63ull << 32 | 63ull << 44, 8);
        gs::Present();
    }
    // The window of this process by its title.
    std::string window_id() {
        std::string id;
        eventually([&] {
            id = run("xdotool search --all --pid " + std::to_string(getpid()) +
                     " --name 'Tarmacrest: Vantrelle 2 - native runtime' 2>/dev/null | head -1");
            return !id.empty();
        });
        while (!id.empty() && (id.back() == '\n'))
            id.pop_back();
        return id;
    }
    // Width and height of a window as the X server has it.
    static std::pair<int, int> size_of(const std::string& id) {
        const std::string info = run("xwininfo -id " + id);
        int width = 0, height = 0;
        if (auto w = info.find("Width: "); w != std::string::npos)
            width = std::atoi(info.c_str() + w + 7);
        if (auto h = info.find("Height: "); h != std::string::npos)
            height = std::atoi(info.c_str() + h + 8);
        return {width, height};
    }
    // The frame letterboxed to 4:3 (the 16:9 setting without the widescreen patches): bars left and right.
    void expect_quarters_shown(const std::string& id, const gs::Size& client) {
        const gs::Box box = gs::LetterboxRect(client.width, client.height, 0, false);
        const fs::path capture = folder / "capture.png";
        std::string pixels;
        const auto at = [&](int x, int y) { return std::to_string(x) + "," + std::to_string(y); };
        const std::string probe = "/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" +
                                  capture.string() + "').convert('RGB'); print(*[i.getpixel(p) for p in [(" +
                                  at(box.x / 2, box.height / 2) + "), (" +
                                  at(box.x + box.width / 4, box.height / 4) + "), (" +
                                  at(box.x + box.width * 3 / 4, box.height * 3 / 4) + ")]])\"";
        EXPECT_TRUE(eventually([&] {
            run("import -window " + id + " '" + capture.string() + "' 2>/dev/null");
            pixels = run(probe);
            return pixels == "(0, 0, 0) (0, 0, 128) (255, 255, 0)\n";
        })) << pixels;
    }
    fs::path folder, ini;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment;
};

TEST_F(GsWindow, OpensAtTheFirstPresentWithItsTitleClassAndSize) {
    present_quarters();
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << "no window with the title";
    EXPECT_NE(run("xprop -id " + id + " WM_CLASS").find("\"QORNativeWindow\""), std::string::npos);
    EXPECT_NE(run("xprop -id " + id + " WM_NAME")
                  .find("\"Tarmacrest: Vantrelle 2 - native runtime (development)   [F1 settings]\""),
              std::string::npos);
    host::DisplayInfo display;
    ASSERT_TRUE(host::primary_display(display, nullptr));
    const gs::Size expected = gs::ClientSize(display.usable.width, display.usable.height, true);
    EXPECT_TRUE(eventually([&] { return size_of(id) == std::pair(expected.width, expected.height); }))
        << size_of(id).first << " x " << size_of(id).second;
    EXPECT_TRUE(gs::WindowFailure().empty());

    expect_quarters_shown(id, expected);
}

// The presenter cannot start, for want of a context or after its contexts were made: the frame goes
// through the window's surface, and the GPU renderer finds no context.
class GsWindowWithoutPresenter : public GsWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(GsWindowWithoutPresenter, TheSurfaceShowsTheFrame) {
    present::testing::Seams seams;
    if (GetParam())
        seams.no_context = true;
    else
        seams.broken = {"VS"};
    present::testing::set_seams(seams);
    present_quarters();
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    host::DisplayInfo display;
    ASSERT_TRUE(host::primary_display(display, nullptr));
    expect_quarters_shown(id, gs::ClientSize(display.usable.width, display.usable.height, true));
    std::string error;
    EXPECT_FALSE(present::CreateDevice(&error));
    EXPECT_EQ(error, "no OpenGL 4.5 context");
    gs::Shutdown();
    present::testing::set_seams({});
}
INSTANTIATE_TEST_SUITE_P(Failures, GsWindowWithoutPresenter, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NoContext" : "BrokenVertexShader"; });

// F12 asks for a screenshot into "screenshots" beside the program while the presenter runs, and does
// nothing without it; the clock of each case names a file no other test writes.
struct F12Case {
    const char* rule;
    bool gdi;
    std::int64_t clock;
    const char* name;
};
class GsWindowF12 : public GsWindow, public ::testing::WithParamInterface<F12Case> {};

TEST_P(GsWindowF12, WritesAScreenshotBesideTheProgramOnlyWithThePresenter) {
    const F12Case& r = GetParam();
    setenv("TZ", "UTC", 1);
    tzset();
    const fs::path shots = host::executable_path().parent_path() / "screenshots";
    gs::Switches sw;
    sw.gdi = r.gdi;
    gs::testing::set_switches(sw);
    const std::int64_t clock = r.clock + getpid() % 1000;
    present::testing::set_clock([clock] { return clock; });
    const std::string name = host::format_local_time(clock, "Vantrelle 2 %Y-%m-%d %H-%M-%S.png");
    ASSERT_EQ(name.rfind(r.name, 0), 0u) << name;
    fs::remove(shots / name);
    present_quarters();
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([] { return gs::testing::window_is_open(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run("xdotool key --window " + id + " F12");
    if (r.gdi) {
        // F11 after F12 shows that the window has handled F12 once the settings change.
        run("xdotool key --window " + id + " F11");
        EXPECT_TRUE(eventually([&] { return qor::load_settings(ini).fullscreen == 1; }));
        present::testing::wait_for_writers();
        EXPECT_FALSE(fs::exists(shots / name)) << r.rule;
    } else {
        EXPECT_TRUE(eventually([&] { return fs::exists(shots / name); })) << r.rule;
        present::testing::wait_for_writers();
        const auto [width, height] = size_of(id);
        const std::string probe = "/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" +
                                  (shots / name).string() + "'); print(i.mode, *i.size)\"";
        EXPECT_EQ(run(probe), "RGB " + std::to_string(width) + " " + std::to_string(height) + "\n") << r.rule;
    }
    fs::remove(shots / name);
    gs::Shutdown(); // the window thread reads the switches and the clock
    present::testing::set_clock(nullptr);
    gs::testing::set_switches({});
}
INSTANTIATE_TEST_SUITE_P(Paths, GsWindowF12,
                         ::testing::Values(F12Case{"the presenter writes it", false, 1000000000,
                                                   "Vantrelle 2 2001-09-09 0"},
                                           F12Case{"the surface path writes nothing", true, 1100000000,
                                                   "Vantrelle 2 2004-11-09 11-"}),
                         [](const auto& info) { return info.param.gdi ? "Surface" : "Presenter"; });

// QOR_PRESENT_SHOT: the picture of that present goes to .cache/native/present.bmp in the working folder;
// gs::RequestPresentDump's path is served the same way.
TEST_F(GsWindow, ThePresentOfQorPresentShotIsDumped) {
    fs::create_directories(folder / ".cache" / "native");
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    gs::Switches sw;
    sw.present_shot = 3;
    gs::testing::set_switches(sw);
    // Presents go on until the third one has been drawn (a window still opening sees only the last).
    const fs::path bmp = folder / ".cache" / "native" / "present.bmp";
    present_quarters();
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    const auto [width, height] = size_of(id);
    const std::uint64_t size = 54u + std::uint64_t(width) * std::uint64_t(height) * 4;
    std::error_code ec;
    EXPECT_TRUE(eventually([&] {
        present_quarters();
        return fs::file_size(bmp, ec) == size;
    })) << fs::file_size(bmp, ec)
        << " bytes, not " << size;
    // A path asked for through gs::RequestPresentDump is handed on to the next present.
    gs::RequestPresentDump((folder / "asked.bmp").string());
    present_quarters();
    EXPECT_TRUE(eventually([&] { return fs::exists(folder / "asked.bmp"); }));
    // One asked for just before the window closes is still written, not lost with the run's end.
    gs::RequestPresentDump((folder / "last.bmp").string());
    gs::Shutdown(); // the window thread reads the switches
    EXPECT_EQ(fs::file_size(folder / "last.bmp", ec), size);
    gs::testing::set_switches({});
    fs::current_path(before);
}

// A reference scene as the presenter shows it, integer-scaled by nearest: each pixel of its software
// frame a k x k block.
TEST_F(GsWindow, ThePresentedSceneIsItsFrameScaledByNearest) {
    qor::save_settings(ini, qor::Settings{.renderer = 0,
                                          .fullscreen = 0,
                                          .filter = 2,
                                          .aspect_ratio = 2,
                                          .sharpen = 0,
                                          .scanlines = 0,
                                          .antialiasing = 0});
    present::testing::keep_captures(true);
    const gs_reference::Scene& scene = gs_reference::reference_scenes().front();
    gs_test::play(scene.script);
    const gs_reference::BufferRect& r = scene.frame;
    gs::WritePrivileged(0x12000000, 1, 8);
    gs::WritePrivileged(0x12000070, (r.base_block / 32) | r.buffer_width << 9 | r.psm << 15, 8);
    gs::WritePrivileged(0x12000080, std::uint64_t(r.width - 1) << 32 | std::uint64_t(r.height - 1) << 44, 8);
    gs::Present();
    std::vector<std::uint32_t> capture;
    std::int32_t width = 0, height = 0;
    ASSERT_TRUE(eventually([&] {
        capture = present::testing::last_capture(width, height);
        return !capture.empty();
    })) << "nothing presented";
    std::vector<std::uint32_t> frame;
    {
        std::lock_guard lock(gs::frame_lock);
        frame = gs::shown_frame.pixels;
    }
    ASSERT_EQ(frame.size(), std::size_t(r.width) * r.height);
    const int w = int(r.width), h = int(r.height);
    const int k = std::max(1, std::min(height / h, width / w));
    const int x0 = (width - w * k) / 2, y0 = (height - h * k) / 2;
    int wrong = 0;
    for (int y = 0; y < h * k; ++y)
        for (int x = 0; x < w * k; ++x)
            wrong += capture[std::size_t(y0 + y) * std::size_t(width) + std::size_t(x0 + x)] !=
                     (0xFF000000u | frame[std::size_t(y / k) * std::size_t(w) + std::size_t(x / k)]);
    EXPECT_EQ(wrong, 0) << scene.name << " at " << k << "x in " << width << " x " << height;
    EXPECT_EQ(capture[0], 0xFF000000u) << "the bars are black";
    present::testing::keep_captures(false);
}

TEST_F(GsWindow, F11AndAltEnterSwitchFullScreenAndWriteTheSettings) {
    // An override holds for the run; the settings file keeps the user's own value.
    set_environment("QOR_ASPECT", "1");
    present_quarters();
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    const std::pair<int, int> windowed = size_of(id);
    run("xdotool key --window " + id + " F11");
    EXPECT_TRUE(eventually([&] { return qor::load_settings(ini).fullscreen == 1; })) << "F11";
    // Xvfb runs no window manager to grow the window; the window asks for full screen all the same.
    EXPECT_TRUE(eventually([] { return gs::testing::window_fullscreen(); }));
    run("xdotool key --window " + id + " alt+Return");
    EXPECT_TRUE(eventually([&] { return qor::load_settings(ini).fullscreen == 0; })) << "Alt+Enter";
    EXPECT_TRUE(eventually([] { return !gs::testing::window_fullscreen(); }));
    EXPECT_EQ(size_of(id), windowed);
    // F12 takes a screenshot (named by a clock of this test's own) and leaves the settings alone.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::int64_t clock = 1200000000 + getpid() % 1000;
    present::testing::set_clock([clock] { return clock; });
    const fs::path shot = host::executable_path().parent_path() / "screenshots" /
                          host::format_local_time(clock, "Vantrelle 2 %Y-%m-%d %H-%M-%S.png");
    const std::string before = file_text(ini);
    run("xdotool key --window " + id + " F12");
    EXPECT_TRUE(eventually([&] { return fs::exists(shot); }));
    EXPECT_EQ(file_text(ini), before) << "F12";
    fs::remove(shot);
    EXPECT_NE(file_text(ini).find("aspect_ratio=0\n"), std::string::npos) << file_text(ini);
    EXPECT_FALSE(gs::WindowClosed());
    gs::Shutdown(); // the window thread reads the clock
    present::testing::set_clock(nullptr);
}

// The window's thread is the one thread that pumps SDL's events: keys reach host/keys and controller 0
// reaches host/pad through it, and host/pad's own pump thread ends once the window pumps.
TEST_F(GsWindow, KeysAndTheControllerReachHostInputThroughTheWindowsPump) {
    host::PadState state;
    EXPECT_FALSE(host::pad_snapshot(state)); // before the window: host/pad's own thread
    EXPECT_TRUE(host::testing::pad_pump_thread_running());
    present_quarters();
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([] { return gs::testing::window_is_open(); }));
    EXPECT_FALSE(host::testing::pad_pump_thread_running());

    // Tests side by side share the X server: another window taking the focus releases every key, so a
    // key is pressed again until it is seen held.
    struct Key {
        const char* name;
        std::uint16_t virtual_key;
    } keys[] = {{"Left", 0x25}, {"x", 0x58}, {"Return", 0x0D}};
    for (const Key& k : keys) {
        EXPECT_TRUE(eventually([&] {
            run("xdotool keydown --window " + id + " " + k.name);
            return host::key_held(k.virtual_key);
        })) << k.name;
        run("xdotool keyup --window " + id + " " + k.name);
        EXPECT_TRUE(eventually([&] { return !host::key_held(k.virtual_key); })) << k.name;
    }

    {
        host::testing::VirtualPad pad(7);
        pad.clear();
        pad.button(SDL_CONTROLLER_BUTTON_A, true);
        EXPECT_TRUE(eventually([&] { return host::pad_snapshot(state) && state.buttons == host::pad_a; }));
        pad.button(SDL_CONTROLLER_BUTTON_A, false);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
        EXPECT_TRUE(eventually([&] { return host::pad_snapshot(state) && state.thumb_lx == 20000; }));
    }
    EXPECT_TRUE(eventually([&] { return !host::pad_snapshot(state); })) << "unplugged";
    EXPECT_FALSE(host::testing::pad_pump_thread_running());
}

TEST_F(GsWindow, TheWindowManagersCloseSetsWindowClosed) {
    present_quarters();
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    EXPECT_FALSE(gs::WindowClosed());
    ASSERT_EQ(std::system((std::string(QOR_WM_DELETE_WINDOW) + " " + id).c_str()), 0);
    EXPECT_TRUE(eventually([] { return gs::WindowClosed(); }));
    gs::Shutdown();
    gs::Shutdown(); // a second call does nothing
}

// Close requests still queued when a window has ended are not for the next window of the process.
TEST_F(GsWindow, TheNextWindowOutlivesTheCloseRequestsOfTheLast) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        present_quarters();
        ASSERT_TRUE(eventually([] { return gs::testing::window_is_open(); }));
        gs::Shutdown();
        EXPECT_TRUE(gs::WindowClosed());
        gs::testing::reset_window();
    }
    present_quarters();
    ASSERT_TRUE(eventually([] { return gs::testing::window_is_open(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gs::testing::window_is_open());
    EXPECT_FALSE(gs::WindowClosed());
}

TEST_F(GsWindow, WithoutAVideoDriverTheWindowFailsWithItsReason) {
    set_environment("SDL_VIDEODRIVER", "no-such-driver");
    present_quarters();
    EXPECT_TRUE(eventually([] { return !gs::WindowFailure().empty(); }));
    EXPECT_EQ(gs::WindowFailure().rfind("the game window could not be opened: ", 0), 0u)
        << gs::WindowFailure();
}

TEST_F(GsWindow, WithSdlsDummyDriverTheWindowOpens) {
    set_environment("SDL_VIDEODRIVER", "dummy");
    present_quarters();
    EXPECT_TRUE(eventually([] { return gs::testing::window_is_open(); }));
    EXPECT_TRUE(gs::WindowFailure().empty()) << gs::WindowFailure();
}

// The overlay through the window: with the presenter taken as running, F1, the overlay's keys and the pad
// messages map to its actions; every change is applied and saved at once.
class GsWindowOverlay : public GsWindow {
protected:
    // Opens the window, the presenter taken as running.
    void open() {
        gs::testing::claim_presenter();
        present_quarters();
        id = window_id();
        ASSERT_FALSE(id.empty());
        // Requests and pad messages reach only an open window.
        ASSERT_TRUE(
            eventually([] { return gs::testing::window_presenting() && gs::testing::window_is_open(); }));
    }
    void key(const char* name) { run("xdotool key --window " + id + " " + name); }
    // The pad's buttons pressed alone, then released.
    static void press(std::uint16_t buttons) {
        gs::PostPadEdges(buttons);
        gs::PostPadEdges(0);
    }
    qor::Settings saved() const { return qor::load_settings(ini); }
    std::string id;
};

TEST_F(GsWindowOverlay, KeysAndPadMessagesMapToTheOverlaysActions) {
    // Each step: keys (xdotool names) or a pad mask, then the overlay's state: open, row, renderer saved.
    struct Step {
        const char* keys; // nullptr: the pad mask
        std::uint16_t pad;
        bool open;
        int row;
        std::int32_t renderer;
    } steps[] = {
        {nullptr, 0x0040, false, 0, 0}, // down while closed: ignored
        {"F1", 0, true, 0, 0},
        {"Down", 0, true, 1, 0},
        {"Up", 0, true, 0, 0},
        {"Right", 0, true, 0, 1},
        {"Left", 0, true, 0, 0},
        {"Return", 0, true, 0, 1},
        {"space", 0, true, 0, 0},
        {"Escape", 0, false, 0, 0},
        {"F1", 0, true, 0, 0},
        {"BackSpace", 0, false, 0, 0},
        {"F1", 0, true, 0, 0},
        {"F1", 0, false, 0, 0},
        {nullptr, 0x0001 | 0x0008, true, 0, 0}, // Select and Start: the toggle alone
        {nullptr, 0x0040, true, 1, 0},
        {nullptr, 0x0010, true, 0, 0},
        {nullptr, 0x0020, true, 0, 1},
        {nullptr, 0x0080, true, 0, 0},
        {nullptr, 0x4000, true, 0, 1},
        {nullptr, 0x0080 | 0x0010, true, 12, 1}, // up before left: Quit Game, nothing changes
        {nullptr, 0x0040, true, 0, 1},
        {nullptr, 0x4000 | 0x2000, false, 0, 0}, // change before close
        {nullptr, 0x0001 | 0x0008, true, 0, 0},
        {nullptr, 0x2000, false, 0, 0},
    };
    open();
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index++) + " " + (s.keys ? s.keys : "pad"));
        if (s.keys)
            key(s.keys);
        else
            press(s.pad);
        EXPECT_TRUE(eventually([&] {
            return gs::OverlayVisible() == s.open && overlay::SelectedRow() == s.row &&
                   saved().renderer == s.renderer;
        })) << gs::OverlayVisible()
            << " row " << overlay::SelectedRow() << " renderer " << saved().renderer;
    }
    // The game's own settings page opens it; a second request leaves it open.
    gs::RequestOverlay();
    EXPECT_TRUE(eventually([] { return gs::OverlayVisible(); }));
    gs::RequestOverlay();
    key("Down");
    EXPECT_TRUE(eventually([] { return overlay::SelectedRow() == 1; }));
    EXPECT_TRUE(gs::OverlayVisible());
    EXPECT_FALSE(gs::WindowClosed());
}

TEST_F(GsWindowOverlay, QorMenuOpensItAtStart) {
    set_environment("QOR_MENU", "1");
    open();
    EXPECT_TRUE(eventually([] { return gs::OverlayVisible(); }));
    key("F1");
    EXPECT_TRUE(eventually([] { return !gs::OverlayVisible(); }));
}

// Presents until the dump at the path is whole; empty pixels when it never is.
gs_test::Bmp presented_dump(const fs::path& path, const std::function<void()>& present) {
    gs_test::Bmp bmp;
    eventually([&] {
        present();
        bmp = gs_test::read_bmp(path.string());
        return !bmp.pixels.empty();
    });
    return bmp;
}

// QOR_MENU and QOR_PRESENT_SHOT: the presented picture holds the overlay over the frame. Beside the same
// frame presented with the overlay closed, outside the panel the frame shows through the overlay's
// 0x90000000 clear, and the header bar covers it.
TEST_F(GsWindowOverlay, QorMenuShowsTheOverlayOverTheFrameInThePresentedPicture) {
    fs::create_directories(folder / ".cache" / "native");
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    set_environment("QOR_MENU", "1");
    gs::Switches sw;
    sw.present_shot = 3;
    gs::testing::set_switches(sw);
    open();
    ASSERT_TRUE(gs::OverlayVisible());
    const gs_test::Bmp shown =
        presented_dump(folder / ".cache" / "native" / "present.bmp", [&] { present_quarters(); });
    ASSERT_FALSE(shown.pixels.empty()) << "no presented picture";
    key("F1");
    ASSERT_TRUE(eventually([] { return !gs::OverlayVisible(); }));
    gs::RequestPresentDump((folder / "closed.bmp").string());
    const gs_test::Bmp closed = presented_dump(folder / "closed.bmp", [&] { present_quarters(); });
    ASSERT_EQ(closed.width, shown.width);
    ASSERT_EQ(closed.height, shown.height);

    const std::int32_t w = shown.width, h = shown.height;
    const double s = std::min(w / 1280.0, h / 720.0);
    const double ox = (w - 1280 * s) / 2, oy = (h - 720 * s) / 2;
    const auto client = [&](double x, double y) { return std::pair{int(ox + x * s), int(oy + y * s)}; };
    // Deep in the frame's top-left quarter (the 4:3 box of the 16:9 setting), left of the panel.
    const gs::Box box = gs::LetterboxRect(w, h, 0, false);
    const int fx = box.x + box.width / 16, fy = box.y + box.height / 16;
    ASSERT_LT((fx - ox) / s, 290) << "the probe is left of the panel";
    EXPECT_EQ(closed.at(fx, fy) & 0xFFFFFF, 0x000080u) << std::hex << closed.at(fx, fy) << " the frame";
    for (int shift = 0; shift < 24; shift += 8) {
        const int under = int(closed.at(fx, fy) >> shift & 0xFF),
                  over = int(shown.at(fx, fy) >> shift & 0xFF);
        EXPECT_NEAR(over, under * (255 - 0x90) / 255.0, 1.0) << "channel at bit " << shift;
    }
    const auto [hx, hy] = client(985, 165);
    const auto near = [](std::uint32_t pixel, std::uint32_t colour) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int(pixel >> shift & 0xFF) - int(colour >> shift & 0xFF)) > 16)
                return false;
        return true;
    };
    EXPECT_TRUE(near(shown.at(hx, hy), 0x131B23)) << std::hex << shown.at(hx, hy) << " header bar";
    EXPECT_FALSE(near(closed.at(hx, hy), 0x131B23)) << std::hex << closed.at(hx, hy) << " the frame there";
    gs::Shutdown(); // the window thread reads the switches
    fs::current_path(before);
}

std::atomic<int> layout_seen{-1};

TEST_F(GsWindowOverlay, AChangeSavesEveryGraphicsKeyButNoOverrideAndAQuitClosesTheWindow) {
    gs::SetControllerLayoutCallback([](std::int32_t layout) { layout_seen = layout; });
    // The override holds for the run; the file keeps the user's value. (A load of the settings forgets
    // the overrides that are no longer set, so it stays set while the test reads the file.)
    set_environment("QOR_ASPECT", "1");
    qor::save_settings(ini,
                       qor::Settings{.renderer = 0, .resolution = 3, .fullscreen = 0, .aspect_ratio = 0});
    open();
    gs::RequestOverlay();
    ASSERT_TRUE(eventually([] { return gs::OverlayVisible(); }));
    press(0x0040);
    press(0x0080); // Internal resolution 4x -> 3x
    // The file is written before the switches are set.
    EXPECT_TRUE(eventually([&] { return saved().resolution == 2 && gs::ScaleSwitch() == 3; }));
    const std::string text = file_text(ini);
    for (const qor::SettingDef& def : qor::setting_defs)
        EXPECT_NE(text.find(std::string(def.key) + "="), std::string::npos) << def.key;
    EXPECT_NE(text.find("aspect_ratio=0\n"), std::string::npos) << text;
    EXPECT_FALSE(gs::Use16x9()) << "the override still holds";

    for (int i = 0; i < 9; ++i)
        press(0x0040);
    press(0x0020); // Controller layout: Classic -> Modern
    EXPECT_TRUE(eventually([] { return layout_seen.load() == 1; }));
    EXPECT_EQ(saved().controller_layout, 1);

    press(0x0040);
    press(0x0040); // Quit Game
    ASSERT_TRUE(eventually([] { return overlay::SelectedRow() == 12; }));
    press(0x4000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(gs::WindowClosed()) << "one press only arms the quit";
    press(0x4000);
    EXPECT_TRUE(eventually([] { return gs::WindowClosed(); }));
    gs::SetControllerLayoutCallback(nullptr);
}

// F1, the pad's toggle and the game's request, and the overlay still closed a moment later.
void expect_the_overlay_stays_closed(const std::string& id) {
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([] { return gs::testing::window_is_open(); }));
    EXPECT_FALSE(gs::testing::window_presenting());
    run("xdotool key --window " + id + " F1");
    gs::PostPadEdges(0x0001 | 0x0008);
    gs::PostPadEdges(0);
    gs::RequestOverlay();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(gs::OverlayVisible());
}

TEST_F(GsWindow, WithQorGdiTheOverlayNeverOpens) {
    gs::testing::set_switches({.gdi = true});
    gs::testing::claim_presenter();
    present_quarters();
    expect_the_overlay_stays_closed(window_id());
}

TEST_F(GsWindow, OnTheSurfacePathTheOverlayNeverOpens) {
    present::testing::Seams seams;
    seams.no_context = true;
    present::testing::set_seams(seams);
    present_quarters();
    expect_the_overlay_stays_closed(window_id());
    gs::Shutdown();
    present::testing::set_seams({});
}

} // namespace
