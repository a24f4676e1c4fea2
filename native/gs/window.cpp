#include "native/gs/window.h"

#include "frontkit/settings.h"
#include "host/keys.h"
#include "host/pad.h"
#include "host/process.h"
#include "host/window.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/gs/frame.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/overlay.h"
#include "native/gs/present/presenter.h"
#include "native/gs/registers.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <xmmintrin.h>

namespace gs {

namespace {

std::atomic<std::int32_t> scale{1};
// -1 until set.
std::atomic<std::int32_t> sixteen_nine{-1};
std::atomic<std::int32_t> sixty_fps{-1};
std::atomic<std::int32_t> renderer{-1};
std::atomic<bool> widescreen_active{false};
std::atomic<std::int32_t> movie{0};
std::atomic<bool> window_closed{false};
std::uint16_t previous_pad_buttons = 0;
std::atomic<ControllerLayoutCallback> controller_layout_callback{nullptr};

// The window thread and what other threads see of it.
std::thread window_thread;
std::atomic<bool> window_started{false};
std::atomic<bool> window_open{false};
std::atomic<bool> window_focused{false};
std::atomic<bool> window_thread_done{false};
std::atomic<bool> window_in_fullscreen{false};
std::mutex failure_lock;
std::string window_failure;
std::filesystem::path settings_file; // empty: qornative.ini beside the program
bool window_wanted = true;
// The presenter runs on the window (the overlay needs it); tests may claim it does.
std::atomic<bool> presenting{false};
bool presenting_claimed = false;

// User events of the window's queue, posted from any thread.
enum UserEvent : int { event_frame = 0x5147, event_pad, event_close };
// Which window a close request is for: requests still queued when a window has ended never close the
// next one.
std::atomic<std::int64_t> window_number{0};

constexpr const char* window_title = "Tarmacrest: Vantrelle 2 - native runtime (development)   [F1 settings]";
constexpr std::uint16_t key_enter = 0x0D, key_f1 = 0x70, key_f11 = 0x7A, key_f12 = 0x7B;

// Keys of the open overlay and the pad bits of the pad message, each with its action, in the order a
// message's bits are taken.
struct KeyAction {
    std::uint16_t virtual_key;
    int action;
};
constexpr KeyAction overlay_keys[] = {
    {0x08, overlay::close}, {0x1B, overlay::close}, {0x0D, overlay::change}, {0x20, overlay::change},
    {0x25, overlay::left},  {0x26, overlay::up},    {0x27, overlay::right},  {0x28, overlay::down},
};
struct BitAction {
    std::uint32_t bit;
    int action;
};
constexpr BitAction overlay_pad_bits[] = {
    {0x10, overlay::up},    {0x40, overlay::down},     {0x80, overlay::left},
    {0x20, overlay::right}, {0x4000, overlay::change}, {0x2000, overlay::close},
};
constexpr std::uint32_t pad_toggle = 0x10000, pad_open = 0x20000;

qor::Settings load_copy() {
    return settings_file.empty() ? qor::load_settings() : qor::load_settings(settings_file);
}

void fail_window(const std::string& reason) {
    std::lock_guard lock(failure_lock);
    window_failure = fmt::format("the game window could not be opened: {}", reason);
}

// Owned by the window thread.
struct GameWindow {
    std::unique_ptr<host::Window> window;
    qor::Settings settings;
    std::vector<std::uint32_t> frame;
    std::int32_t frame_width = 0, frame_height = 0;
    // The overlay's picture and what the presenter's step of the loop hands on: a picture drawn since
    // the last present, and a redraw asked for.
    overlay::Picture overlay_picture;
    bool overlay_dirty = true;
    bool overlay_changed = false;
    // The presenter's side: it draws only when something changed.
    bool redraw = true;
    bool gpu_frame = false;
    std::uint64_t frames_seen = 0;
    std::uint64_t presents = 0;
    bool last_widescreen = false;
    std::int32_t last_movie = 0;

    void apply_window_mode() {
        if (window->fullscreen() != (settings.fullscreen == 1))
            window->set_fullscreen(settings.fullscreen == 1);
        window_in_fullscreen = window->fullscreen();
    }

    void apply_settings() {
        if (settings_file.empty())
            qor::save_settings(settings);
        else
            qor::save_settings(settings_file, settings);
        ApplySwitches(settings);
        apply_window_mode();
        redraw = true;
        overlay_dirty = true;
        paint();
    }

    // Toggling and opening need the presenter, which blends the overlay over the frame.
    void toggle_overlay() {
        if (!presenting.load())
            return;
        overlay::Toggle();
        overlay_dirty = true;
        redraw = true;
    }

    void overlay_action(int action) {
        if (overlay::Input(action, settings))
            apply_settings();
        if (overlay::TakeQuit())
            host::post_user_event(event_close, window_number.load());
        overlay_dirty = true;
        redraw = true;
    }

    void key_down(std::uint16_t key) {
        if (key == key_f1)
            return toggle_overlay();
        if (!overlay::Visible())
            return;
        for (const KeyAction& k : overlay_keys)
            if (k.virtual_key == key)
                return overlay_action(k.action);
    }

    void pad_message(std::uint32_t mask) {
        if (mask & pad_toggle)
            toggle_overlay();
        if (mask & pad_open) {
            if (!overlay::Visible())
                toggle_overlay();
            return;
        }
        if (!overlay::Visible())
            return;
        for (const BitAction& b : overlay_pad_bits)
            if (mask & b.bit)
                overlay_action(b.action);
    }

    // The overlay's picture, drawn again when something changed it while it is open.
    void draw_overlay() {
        if (!presenting.load() || !overlay::Visible() || !overlay_dirty)
            return;
        // The presenter blends only a picture of its drawable's size.
        const host::Rect client = window->drawable_size();
        if (overlay::Draw(settings, client.width, client.height, overlay_picture)) {
            overlay_changed = true;
            redraw = true;
        }
        overlay_dirty = false;
    }

    // Without the presenter the frame goes through the window surface, letterboxed, the borders black.
    void paint() {
        if (presenting.load()) {
            redraw = true;
            return;
        }
        {
            std::lock_guard lock(frame_lock);
            frame = shown_frame.pixels;
            frame_width = shown_frame.width;
            frame_height = shown_frame.height;
        }
        const host::Rect client = window->client_size();
        const Box box =
            LetterboxRect(client.width, client.height, settings.aspect_ratio, widescreen_active.load());
        window->present_scaled(frame.empty() ? nullptr : frame.data(), frame_width, frame_height,
                               frame_width * 4, {box.x, box.y, box.width, box.height});
    }

    // One pass of the presenter after the events: takes a new frame, and draws when anything changed.
    void present_step() {
        bool frame_new = false;
        {
            std::lock_guard lock(frame_lock);
            if (!shown_frame.dump_path.empty()) {
                present::RequestDump(shown_frame.dump_path);
                shown_frame.dump_path.clear();
                redraw = true;
            }
            if (shown_frame.frames_handed != frames_seen) {
                frames_seen = shown_frame.frames_handed;
                gpu_frame = shown_frame.from_gpu;
                if (!gpu_frame) {
                    frame = shown_frame.pixels;
                    frame_width = shown_frame.width;
                    frame_height = shown_frame.height;
                }
                frame_new = true;
            }
        }
        const bool widescreen = widescreen_active.load();
        const std::int32_t movie_now = movie.load();
        if (widescreen != last_widescreen || movie_now != last_movie) {
            last_widescreen = widescreen;
            last_movie = movie_now;
            redraw = true;
        }
        if (!frame_new && !redraw)
            return;
        if (++presents == switches().present_shot)
            present::RequestDump(".cache/native/present.bmp");
        present::GpuPicture picture;
        const bool from_gpu = gpu_frame && gpu::TakeFrame(picture);
        present::FrameInput in;
        if (!gpu_frame && !frame.empty()) {
            in.frame_pixels = frame.data();
            in.frame_width = frame_width;
            in.frame_height = frame_height;
            in.frame_is_new = frame_new;
        }
        in.settings = settings;
        // 16:9 shows only with the widescreen patches.
        in.settings.aspect_ratio = widescreen ? 0 : (settings.aspect_ratio == 0 ? 1 : settings.aspect_ratio);
        in.gpu = from_gpu ? &picture : nullptr;
        in.movie = movie_now;
        if (overlay::Visible() && !overlay_picture.pixels.empty()) {
            in.overlay_pixels = overlay_picture.pixels.data();
            in.overlay_width = overlay_picture.width;
            in.overlay_height = overlay_picture.height;
            in.overlay_changed = overlay_changed;
            overlay_changed = false;
        }
        present::Frame(in);
        gpu::ReleaseFrame(picture);
        redraw = false;
    }

    // A picture asked for that no pass presented yet (the run ended first, or before the window could
    // present) is presented and written now rather than lost.
    void present_pending_dump() {
        bool pending;
        {
            std::lock_guard lock(frame_lock);
            pending = !shown_frame.dump_path.empty();
        }
        if (pending)
            present_step();
    }

    // False when the window is to close.
    bool handle(const host::Event& e) {
        switch (e.kind) {
        case host::EventKind::close:
            return false;
        case host::EventKind::size_changed:
            overlay_dirty = true;
            if (presenting.load())
                present::Resize();
            paint();
            return true;
        case host::EventKind::exposed:
        case host::EventKind::restored:
            // A minimised window presents nothing, so an overlay drawn meanwhile is handed on again.
            overlay_dirty = true;
            paint();
            return true;
        case host::EventKind::focus:
            window_focused = e.focused;
            return true;
        case host::EventKind::key_down:
            // F11 and Alt+Enter switch full screen; F12's screenshot needs the presenter.
            if (e.virtual_key == key_f11 || (e.virtual_key == key_enter && e.alt)) {
                settings.fullscreen = settings.fullscreen ? 0 : 1;
                apply_settings();
            } else if (e.virtual_key == key_f12 && presenting.load()) {
                present::RequestScreenshot((host::executable_path().parent_path() / "screenshots").string());
                redraw = true;
            } else {
                key_down(e.virtual_key);
            }
            return true;
        case host::EventKind::user:
            if (e.code == event_close)
                return e.value != window_number.load();
            if (e.code == event_pad)
                pad_message(std::uint32_t(e.value));
            if (e.code == event_frame)
                paint();
            return true;
        default:
            return true;
        }
    }
};

void run_window() {
    // This thread pumps SDL's events from here on, for the keys and controller 0 of host input too;
    // before SDL's video starts, so no other thread ever pumps the window's events.
    std::string pad_error;
    if (!host::pump_pad_here(&pad_error))
        qor::log_line("Controllers unavailable: %s", pad_error.c_str());
    GameWindow w;
    w.settings = load_copy();
    ApplySwitches(w.settings);
    host::DisplayInfo display;
    std::string error;
    if (!host::primary_display(display, &error))
        return fail_window(error);
    const Size size = ClientSize(display.usable.width, display.usable.height, w.settings.aspect_ratio == 0);
    bool gdi = switches().gdi;
    host::WindowOptions options{window_title, "QORNativeWindow", 0, 0, size.width, size.height, true, true,
                                !gdi};
    w.window = host::Window::create(options, &error);
    if (!w.window && !gdi) {
        // A video driver without OpenGL (SDL's dummy one) still shows frames through the surface.
        options.opengl = false;
        gdi = true;
        w.window = host::Window::create(options, &error);
    }
    if (!w.window)
        return fail_window(error);
    // Without the presenter (QOR_GDI, or when it cannot start) frames take the window surface.
    std::string presenter_error;
    if (gdi) {
        present::SkipDevice();
    } else {
        const bool started = present::Init(*w.window, &presenter_error);
        if (!started)
            qor::log_line("presenter: %s; the window shows frames without it", presenter_error.c_str());
        presenting = started || presenting_claimed;
    }
    w.window->show();
    w.apply_window_mode();
    if (presenting.load() && qor::switch_set(qor::Switch::menu))
        w.toggle_overlay();
    window_open = true;
    w.paint();
    host::Event e;
    for (bool open = true; open;) {
        for (bool got = host::wait_event(e, 50); got && open; got = host::wait_event(e, 0))
            open = w.handle(e);
        if (open && presenting.load()) {
            w.draw_overlay();
            w.present_step();
        }
    }
    if (presenting.load())
        w.present_pending_dump();
    if (presenting.exchange(false))
        present::Release();
    window_closed = true;
    window_focused = false;
    window_open = false;
    w.window.reset();
    host::release_all_keys();
}

void window_thread_body() {
    // The thread inherits the float mode of the thread that started it, which may be the game's (round
    // toward zero, denormals flushed); the presenter and the threads a software OpenGL driver starts here
    // are to round to nearest.
    _mm_setcsr(gpu::host_float_mode);
    run_window();
    host::stop_pumping_pad_here();
    present::SkipDevice();
    window_thread_done = true;
}

bool switch_on(std::atomic<std::int32_t>& value) {
    if (value.load() < 0)
        ApplySwitches(load_copy());
    return value.load() == 1;
}

} // namespace

std::int32_t ScaleOfResolution(std::int32_t resolution) {
    constexpr std::int32_t scales[] = {1, 2, 3, 4, 6, 8};
    return scales[std::clamp(resolution, 0, 5)];
}

std::int32_t RendererSwitch() {
    return renderer.load();
}

std::int32_t ChosenRenderer() {
    // The window's own settings file, so a present before the window read it chooses as the window will.
    if (renderer.load() < 0)
        ApplySwitches(load_copy());
    return renderer.load();
}

std::int32_t ScaleSwitch() {
    return scale.load();
}

Size ClientSize(std::int32_t work_width, std::int32_t work_height, bool wide) {
    Size s{wide ? 854 : 640, 480};
    if (work_height > 600) {
        s.height = work_height * 8 / 10;
        s.width = wide ? s.height * 16 / 9 : s.height * 4 / 3;
        if (s.width > work_width * 9 / 10) {
            s.width = work_width * 9 / 10;
            s.height = wide ? s.width * 9 / 16 : s.width * 3 / 4;
        }
    }
    return s;
}

Box LetterboxRect(std::int32_t w, std::int32_t h, std::int32_t aspect_ratio, bool widescreen) {
    Box box{0, 0, w, h};
    if (aspect_ratio == 3 && !widescreen)
        return box;
    const std::int64_t a = widescreen ? 16 : 4, b = widescreen ? 9 : 3;
    if (a * h < b * w)
        box.width = std::int32_t(a * h / b);
    else
        box.height = std::int32_t(b * w / a);
    box.x = (w - box.width) / 2;
    box.y = (h - box.height) / 2;
    return box;
}

std::uint32_t PadEdgeMessage(std::uint16_t previous, std::uint16_t buttons) {
    constexpr std::uint16_t select = 0x0001, start = 0x0008;
    const std::uint16_t pressed = buttons & ~previous;
    if (!pressed)
        return 0;
    if ((buttons & (select | start)) == (select | start) && (pressed & (select | start)))
        return 0x10000;
    return pressed;
}

bool Use16x9() {
    return switch_on(sixteen_nine);
}

bool Use60Fps() {
    return switch_on(sixty_fps);
}

void ApplySwitches(const qor::Settings& settings) {
    scale = ScaleOfResolution(settings.resolution);
    sixteen_nine = settings.aspect_ratio == 0 ? 1 : 0;
    sixty_fps = settings.framerate == 1 ? 1 : 0;
    renderer = settings.renderer;
    if (const ControllerLayoutCallback set_layout = controller_layout_callback.load())
        set_layout(settings.controller_layout);
}

void SetControllerLayoutCallback(ControllerLayoutCallback callback) {
    controller_layout_callback = callback;
}

void SetWidescreenActive(bool active) {
    overlay::SetWidescreenActive(active);
    if (widescreen_active.exchange(active) != active)
        FrameHanded();
}

void SetMovie(std::int32_t number) {
    if (front_doors) [[unlikely]]
        return front_doors->SetMovie(number);
    if (movie.exchange(number) != number)
        FrameHanded();
}

bool WindowClosed() {
    return window_closed.load();
}

bool WindowFocused() {
    if (front_doors)
        return front_doors->WindowFocused();
    return window_open.load() && window_focused.load();
}

std::string WindowFailure() {
    std::lock_guard lock(failure_lock);
    return window_failure;
}

void RequestOverlay() {
    if (window_open.load())
        host::post_user_event(event_pad, 0x20000);
}

bool OverlayVisible() {
    return front_doors ? front_doors->OverlayVisible() : overlay::Visible();
}

void PostPadEdges(std::uint16_t buttons) {
    if (front_doors) {
        front_doors->PostPadEdges(buttons);
        return;
    }
    const std::uint32_t message = PadEdgeMessage(previous_pad_buttons, buttons);
    previous_pad_buttons = buttons;
    if (message && window_open.load())
        host::post_user_event(event_pad, message);
}

void StartWindow() {
    if (!window_wanted || window_started.exchange(true))
        return;
    ++window_number;
    window_thread = std::thread(window_thread_body);
}

// One wake of the window thread per handed frame.
void FrameHanded() {
    if (window_open.load())
        host::post_user_event(event_frame);
}

void ShutdownWindow() {
    if (!window_thread.joinable())
        return;
    // The thread may still be opening the window: ask until it has ended.
    while (!window_thread_done.load()) {
        if (window_open.load())
            host::post_user_event(event_close, window_number.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    window_thread.join();
}

namespace testing {

void reset_window() {
    ShutdownWindow();
    window_started = false;
    window_thread_done = false;
    window_open = false;
    window_focused = false;
    {
        std::lock_guard lock(failure_lock);
        window_failure.clear();
    }
    scale = 1;
    sixteen_nine = -1;
    sixty_fps = -1;
    renderer = -1;
    widescreen_active = false;
    movie = 0;
    window_closed = false;
    previous_pad_buttons = 0;
    presenting = false;
    presenting_claimed = false;
    overlay::testing::reset_overlay();
}

void set_settings_file(const std::filesystem::path& path) {
    settings_file = path;
}

void present_without_window(bool without) {
    window_wanted = !without;
}

bool window_is_open() {
    return window_open.load();
}

bool window_fullscreen() {
    return window_in_fullscreen.load();
}

void claim_presenter() {
    presenting_claimed = true;
}

bool window_presenting() {
    return presenting.load();
}

} // namespace testing

} // namespace gs
