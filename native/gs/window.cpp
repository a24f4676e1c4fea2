#include "native/gs/window.h"

#include "frontkit/settings.h"
#include "native/gs/gs.h"

#include <algorithm>
#include <atomic>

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

bool switch_on(std::atomic<std::int32_t>& value) {
    if (value.load() < 0)
        ApplySwitches(qor::load_settings());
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
    if (widescreen_active.exchange(active) != active)
        FrameHanded();
}

void SetMovie(std::int32_t number) {
    if (movie.exchange(number) != number)
        FrameHanded();
}

bool WindowClosed() {
    return window_closed.load();
}

// No window yet: it never has the focus, and there is no overlay to open or to steer.
bool WindowFocused() {
    return false;
}

void RequestOverlay() {}

bool OverlayVisible() {
    return false;
}

void PostPadEdges(std::uint16_t buttons) {
    PadEdgeMessage(previous_pad_buttons, buttons);
    previous_pad_buttons = buttons;
}

void StartWindow() {}

void FrameHanded() {}

namespace testing {

void reset_window() {
    scale = 1;
    sixteen_nine = -1;
    sixty_fps = -1;
    renderer = -1;
    widescreen_active = false;
    movie = 0;
    window_closed = false;
    previous_pad_buttons = 0;
}

} // namespace testing

} // namespace gs
