// Windows under an X server (the tests run under Xvfb), checked through the server with the X tools.
#include "host/window.h"

#include "host/process.h"
#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>
// After gtest: X11's headers define None and Bool.
#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The options are filled in member order, so decorated, centred and opengl keep their default of
// false. EXPECT is used because gtest's ASSERT macros need a void function; a failed creation
// therefore still returns null, and the tests check for that before they touch the window.
std::unique_ptr<host::Window> make_window(int width = 64, int height = 48, int x = 0, int y = 0) {
    EXPECT_NE(std::getenv("DISPLAY"), nullptr)
        << "the window tests need an X server (run them under xvfb-run)";
    std::string error;
    auto window = host::Window::create(
        {"Vantrelle 2 - Vantrelle2PC", "Vantrelle2PC.Launcher", x, y, width, height}, &error);
    EXPECT_NE(window, nullptr) << error;
    return window;
}

// Gives the X window id as decimal text, a form the X tools accept after -id. SDL checks the
// version in info before it fills in the rest, so SDL_VERSION must come first. The x11 member is
// meaningful only under SDL's X11 driver.
std::string x_id(const host::Window& window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    EXPECT_TRUE(SDL_GetWindowWMInfo(SDL_GetWindowFromID(window.id()), &info));
    return std::to_string(info.info.x11.window);
}

std::string x_tool(const char* tool, const std::vector<std::string>& args) {
    host::ProcessResult r = host::run_process(fs::path("/usr/bin") / tool, args);
    EXPECT_EQ(r.exit_code, 0) << tool << ": " << r.output;
    return r.output;
}

// Asks the server rather than SDL, since mapping can finish some time after the request. Each miss
// waits up to 20 ms for an event, so 100 misses allow about two seconds plus the tool's own
// running time. Events taken here are thrown away, so a test must not count on seeing them later.
bool map_state_is(const host::Window& window, const std::string& state) {
    for (int i = 0; i < 100; ++i) {
        if (x_tool("xwininfo", {"-id", x_id(window)}).find("Map State: " + state) != std::string::npos)
            return true;
        host::Event e;
        host::wait_event(e, 20);
    }
    return false;
}

// Events until one of the kind arrives or the time runs out.
bool next_of_kind(host::EventKind kind, host::Event& event, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Waits in slices of at most 50 ms, so the limit is overrun by about one slice at worst.
    // Events of other kinds are consumed on the way.
    while (std::chrono::steady_clock::now() < end)
        if (host::wait_event(event, 50) && event.kind == kind)
            return true;
    return false;
}

} // namespace

TEST(Window, IsCreatedHiddenWithItsClassAndShownOnRequest) {
    auto window = make_window(320, 200);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->visible());
    EXPECT_TRUE(map_state_is(*window, "IsUnMapped"));
    // WM_CLASS holds two strings, the instance and the class; set_x11_class gives both the same
    // text, so xprop prints it twice.
    EXPECT_NE(x_tool("xprop", {"-id", x_id(*window), "WM_CLASS"})
                  .find("\"Vantrelle2PC.Launcher\", \"Vantrelle2PC.Launcher\""),
              std::string::npos);
    EXPECT_NE(x_tool("xprop", {"-id", x_id(*window), "_NET_WM_NAME"}).find("\"Vantrelle 2 - Vantrelle2PC\""),
              std::string::npos);
    const host::Rect size = window->client_size();
    EXPECT_EQ(size.width, 320);
    EXPECT_EQ(size.height, 200);

    window->show();
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(map_state_is(*window, "IsViewable"));
    window->hide();
    EXPECT_FALSE(window->visible());
    EXPECT_TRUE(map_state_is(*window, "IsUnMapped"));
}

TEST(Window, KnowsItsDisplay) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    const host::Rect bounds = window->display_bounds();
    const host::Rect usable = window->usable_bounds();
    EXPECT_GT(bounds.width, 0);
    EXPECT_GT(bounds.height, 0);
    // The usable area must lie inside the display: its near edges may not come before the
    // display's, nor may its far edges (position plus size) go past them.
    EXPECT_GE(usable.x, bounds.x);
    EXPECT_GE(usable.y, bounds.y);
    EXPECT_LE(usable.x + usable.width, bounds.x + bounds.width);
    EXPECT_LE(usable.y + usable.height, bounds.y + bounds.height);
    EXPECT_GT(window->display_dpi(), 0.0f);
    // One screen: the primary display is the window's.
    host::DisplayInfo primary;
    std::string error;
    ASSERT_TRUE(host::primary_display(primary, &error)) << error;
    EXPECT_EQ(primary.usable.width, usable.width);
    EXPECT_EQ(primary.usable.height, usable.height);
    EXPECT_EQ(primary.bounds.width, bounds.width);
    EXPECT_EQ(primary.dpi, window->display_dpi());
}

// A frame given in Cairo's layout (with a stride wider than its rows) reads back from the X server
// pixel for pixel.
TEST(Window, PresentedFrameReadsBackPixelForPixel) {
    // The stride is 64 * 4 + 32 = 288 bytes, so 32 bytes of padding follow each row's pixels. Code
    // that took rows to be 256 bytes apart would shift each row by eight more pixels and fail the
    // comparison.
    constexpr int width = 64, height = 48, stride = width * 4 + 32;
    // In a corner no other test's window covers, since the read-back takes what the screen shows.
    auto window = make_window(width, height, 1800, 1000);
    ASSERT_NE(window, nullptr);
    window->show();
    // An unmapped window has no screen contents to read back, so the frame waits until the server
    // reports the window viewable.
    ASSERT_TRUE(map_state_is(*window, "IsViewable"));
    std::vector<std::uint8_t> frame(stride * height);
    std::vector<std::uint8_t> expected_rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each term stays within its byte, at most 63 * 4 = 252, 47 * 5 = 235 and 63 * 3 =
            // 189, so no channel carries into the next. At x = 10, y = 3 the channels are 40, 15
            // and 27, which gives 0x280F1B; swapped channels or shifted rows would show.
            const std::uint32_t rgb =
                (static_cast<std::uint32_t>(x * 4) << 16) | ((y * 5) << 8) | ((x ^ y) * 3);
            const std::uint32_t argb = 0xFF000000u | rgb;
            std::memcpy(&frame[y * stride + x * 4], &argb, 4);
            // The screenshot is raw RGB, three bytes a pixel without padding or alpha, so the
            // expected bytes are built the same way: 64 * 48 * 3 = 9216 in all.
            expected_rgb.insert(expected_rgb.end(),
                                {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                 static_cast<std::uint8_t>(rgb)});
        }
    std::string error;
    ASSERT_TRUE(window->present(frame.data(), width, height, stride, &error)) << error;
    host::Event e;
    while (host::wait_event(e, 100)) {
    }
    const fs::path dir = host::testing::fresh_temp_folder("window_present");
    const fs::path shot = dir / "shot.rgb";
    x_tool("import", {"-window", x_id(*window), "-depth", "8", "rgb:" + shot.string()});
    std::ifstream in(shot, std::ios::binary);
    const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(got.size(), expected_rgb.size());
    std::size_t first_difference = 0;
    // Finds the first differing byte instead of comparing the vectors whole, so a failure names
    // one pixel: byte 200 is in pixel 66, which is column 2 of row 1.
    while (first_difference < got.size() && got[first_difference] == expected_rgb[first_difference])
        ++first_difference;
    EXPECT_EQ(first_difference, got.size()) << "first differing pixel " << first_difference / 3;
    fs::remove_all(dir);
}

TEST(Window, UserEventFromAnotherThreadEndsTheWaitEarly) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    host::Event e;
    // Empties the queue of what creating the window left there; otherwise the timed wait below
    // could return at once with one of those events.
    while (host::wait_event(e, 0)) {
    }
    std::thread poster([] {
        // The delay gives the main thread time to enter its wait first. The posted value does not
        // fit in 32 bits, so a narrowing on the way would show.
        std::this_thread::sleep_for(100ms);
        host::post_user_event(7, 1234567890123);
    });
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(host::wait_event(e, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    poster.join();
    EXPECT_EQ(e.kind, host::EventKind::user);
    EXPECT_EQ(e.code, 7);
    EXPECT_EQ(e.value, 1234567890123);
    const auto quiet = std::chrono::steady_clock::now();
    EXPECT_FALSE(host::wait_event(e, 100));
    // wait_event cuts the time left down to whole milliseconds, so it may give up slightly before
    // 100 ms; 90 leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - quiet, 90ms);
}

// Keys arrive as virtual-key codes, repeats of a held key as key-downs of their own.
TEST(Window, KeysArriveAsVirtualKeyCodes) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    struct Case {
        SDL_Scancode scancode;
        bool repeat;
        std::uint16_t virtual_key;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, false, 0x41},        {SDL_SCANCODE_A, true, 0x41},
        {SDL_SCANCODE_ESCAPE, false, 0x1B},   {SDL_SCANCODE_F5, false, 0x74},
        {SDL_SCANCODE_PAGEDOWN, false, 0x22},
    };
    for (const Case& c : cases) {
        SDL_Event pushed{};
        pushed.type = SDL_KEYDOWN;
        pushed.key.windowID = window->id();
        pushed.key.state = SDL_PRESSED;
        pushed.key.repeat = c.repeat;
        // The key symbol stays zero, because the virtual key is derived from the scancode alone.
        pushed.key.keysym.scancode = c.scancode;
        ASSERT_EQ(SDL_PushEvent(&pushed), 1);
        host::Event e;
        ASSERT_TRUE(next_of_kind(host::EventKind::key_down, e));
        EXPECT_EQ(e.virtual_key, c.virtual_key) << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(e.repeat, c.repeat);
        EXPECT_EQ(e.window, window->id());
    }
}

// What SDL reports about windows, the mouse and controllers arrives as our own record.
TEST(Window, SdlEventsArriveAsOurRecords) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    const std::uint32_t id = window->id();
    auto window_event = [id](Uint8 which, int data1 = 0, int data2 = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = which;
        e.window.data1 = data1;
        e.window.data2 = data2;
        return e;
    };
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = id;
    motion.motion.x = 12;
    motion.motion.y = 34;
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.windowID = id;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = 5;
    click.button.y = 6;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = id;
    wheel.wheel.y = -2;
    SDL_Event flipped = wheel;
    flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    SDL_Event added{};
    added.type = SDL_CONTROLLERDEVICEADDED;
    added.cdevice.which = 3;
    struct Case {
        const char* what;
        SDL_Event pushed;
        host::EventKind kind;
        // An x of -1 means the position is not checked: for a wheel it is the real pointer's,
        // which the test does not control.
        int x, y, width, height, wheel;
        bool focused;
    };
    const Case cases[] = {
        {"close", window_event(SDL_WINDOWEVENT_CLOSE), host::EventKind::close, 0, 0, 0, 0, 0, false},
        {"size", window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 360), host::EventKind::size_changed, 0, 0,
         640, 360, 0, false},
        {"minimised", window_event(SDL_WINDOWEVENT_MINIMIZED), host::EventKind::minimised, 0, 0, 0, 0, 0,
         false},
        {"restored", window_event(SDL_WINDOWEVENT_RESTORED), host::EventKind::restored, 0, 0, 0, 0, 0, false},
        {"display", window_event(SDL_WINDOWEVENT_DISPLAY_CHANGED), host::EventKind::display_changed, 0, 0, 0,
         0, 0, false},
        {"focus in", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), host::EventKind::focus, 0, 0, 0, 0, 0, true},
        {"focus out", window_event(SDL_WINDOWEVENT_FOCUS_LOST), host::EventKind::focus, 0, 0, 0, 0, 0, false},
        {"leave", window_event(SDL_WINDOWEVENT_LEAVE), host::EventKind::mouse_leave, 0, 0, 0, 0, 0, false},
        {"motion", motion, host::EventKind::mouse_move, 12, 34, 0, 0, 0, false},
        {"click", click, host::EventKind::left_button, 5, 6, 0, 0, 0, false},
        {"wheel towards the user", wheel, host::EventKind::wheel, -1, -1, 0, 0, -2, false},
        {"flipped wheel", flipped, host::EventKind::wheel, -1, -1, 0, 0, 2, false},
    };
    host::Event e;
    while (host::wait_event(e, 50)) {
    }
    // Taken by value, since SDL_PushEvent wants a pointer to a non-const event. wait_event is
    // called once per case with no skipping, so the record must be the very next one; that is why
    // the queue was emptied first.
    for (Case c : cases) {
        ASSERT_EQ(SDL_PushEvent(&c.pushed), 1) << c.what;
        ASSERT_TRUE(host::wait_event(e, 1000)) << c.what;
        EXPECT_EQ(e.kind, c.kind) << c.what;
        EXPECT_EQ(e.window, id) << c.what;
        if (c.x >= 0) {
            EXPECT_EQ(e.x, c.x) << c.what;
            EXPECT_EQ(e.y, c.y) << c.what;
        }
        EXPECT_EQ(e.width, c.width) << c.what;
        EXPECT_EQ(e.height, c.height) << c.what;
        EXPECT_EQ(e.wheel, c.wheel) << c.what;
        EXPECT_EQ(e.focused, c.focused) << c.what;
    }
    ASSERT_EQ(SDL_PushEvent(&added), 1);
    ASSERT_TRUE(host::wait_event(e, 1000));
    EXPECT_EQ(e.kind, host::EventKind::controller_added);
    EXPECT_EQ(e.code, 3);
}
