/*
 * Keeps the launcher's window alive in one loop: events and a periodic tick change the shared
 * LauncherState, and painting draws that state into a kept back buffer and presents it. A repaint
 * is asked for in two stages. Handlers set dirty, the next tick turns it into invalidated, and the
 * loop paints when invalidated is set; exposing, restoring or showing the window sets invalidated
 * directly and skips the wait. open_launcher_window has to succeed before the loop runs, because
 * the event handlers use the window without testing it.
 */
#include "launcher/window.h"

#include "launcher/chrome.h"
#include "launcher/disc_folder.h"
#include "launcher/focus.h"
#include "launcher/game_run.h"
#include "launcher/jobs.h"
#include "launcher/state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace qor {

namespace {

// Relaxed order is enough for both counters, since no other data is published through them.
std::atomic<std::uint64_t> ticks{0};
std::atomic<std::uint64_t> paints{0};
bool invalidated = false; // the window waits for a paint
// The hooks have no lock, so set them before the loop starts or from its own thread.
std::function<void()> tick_hook;
std::function<void()> event_hook;

// The smaller of the two ratios is taken, so the whole canvas fits in both directions. A size of 0
// by 0 gives scale 0, which the code that divides by the scale tests for first.
void set_client_size(LauncherState& s, int width, int height) {
    s.client_width = width;
    s.client_height = height;
    s.scale = std::min(static_cast<float>(height) / canvas_height, static_cast<float>(width) / canvas_width);
    s.dirty = true;
}

// The client size and the monitor the window is on, with the resolution recommended for it.
void take_window_facts(LauncherState& s) {
    const host::Rect client = s.window->client_size();
    set_client_size(s, client.width, client.height);
    const host::Rect monitor = s.window->display_bounds();
    // Empty bounds leave the last known monitor in place, and the recommendation below is then
    // worked out from that stored height.
    if (monitor.width > 0 && monitor.height > 0) {
        s.monitor_width = monitor.width;
        s.monitor_height = monitor.height;
    }
    s.recommended_resolution = recommended_resolution_for(s.monitor_height);
}

// On another display the window takes the first size for that display.
void apply_first_size(LauncherState& s) {
    host::Window& w = *s.window;
    // 96 dpi counts as scale 1. The facts are taken after the placing, so they describe the new
    // size and display.
    w.place(first_window_size(w.display_dpi() / 96.0, w.usable_bounds()));
    take_window_facts(s);
}

// The caption buttons at the top right: 1 minimise, 2 close, 0 none.
int caption_button_at(float x, float y) {
    // In design units: x 1200, y 10 gives 1 and x 1240, y 10 gives 2. The limits 36 and 1188 are
    // also those of in_drag_zone, so change them together.
    if (y >= 36 || x < 1188)
        return 0;
    return x >= 1234 ? 2 : 1;
}

// The false result passes through handle_event and ends run_window_loop. Cancelling only sets a
// flag here; nothing waits for the job.
bool close_window(LauncherState& s) {
    // A running package check is waited for at exit, never cancelled.
    if (s.job.running && s.job.kind != kind_check_package)
        s.job.cancel = true;
    return false;
}

} // namespace

host::Rect first_window_size(double dpi_scale, const host::Rect& work) {
    // With dpi_scale 1.5 and a work area of 1920 by 1080 both limits are 1.38, which beats 1.5.
    // The window becomes 1766 by 993, placed 77 from the left and 43 from the top.
    const double s = std::min({dpi_scale, 0.92 * work.width / 1280.0, 0.92 * work.height / 720.0});
    host::Rect r;
    r.width = static_cast<int>(s * 1280);
    r.height = static_cast<int>(s * 720);
    r.x = work.x + (work.width - r.width) / 2;
    r.y = work.y + (work.height - r.height) / 2;
    return r;
}

std::int32_t recommended_resolution_for(std::int32_t monitor_height) {
    // Both bounds are inclusive: 1080 and 1200 give 3, 1440 gives 4, 2160 gives 5.
    if (monitor_height <= 1200)
        return 3;
    return monitor_height <= 1600 ? 4 : 5;
}

bool in_drag_zone(int x, int y) {
    const LauncherState& s = launcher_state();
    // At scale 1.5 the zone ends at pixel 54 down and 1782 across. With scale 0 no point is in it.
    return s.scale > 0 && y / s.scale < 36 && x / s.scale < 1188;
}

bool open_launcher_window(std::string* error) {
    LauncherState& s = launcher_state();
    host::DisplayInfo display;
    if (!host::primary_display(display, error))
        return false;
    // The system's scale and work area: those of the primary display.
    const host::Rect first = first_window_size(display.dpi / 96.0, display.usable);
    host::WindowOptions options;
    options.title = "Vantrelle 2 - Vantrelle2PC";
    options.x11_class = "Vantrelle2PC.Launcher";
    options.x = first.x;
    options.y = first.y;
    options.width = first.width;
    options.height = first.height;
    s.window = host::Window::create(options, error);
    if (!s.window)
        return false;
    // A size whose icon comes back empty is skipped; the window opens all the same.
    for (int size : {32, 16}) {
        const std::vector<std::uint32_t> icon = make_window_icon(size);
        if (!icon.empty())
            s.window->set_icon(icon.data(), size, size);
    }
    s.window->set_drag_zone(in_drag_zone);
    // Reads back the size the window really got, which may differ from the one asked for.
    take_window_facts(s);
    return true;
}

bool handle_event(const host::Event& e) {
    LauncherState& s = launcher_state();
    // Events arrive in client pixels and hit testing works in design units. While the scale is 0
    // every point becomes 0, 0, which is on no caption button.
    const float x = s.scale > 0 ? e.x / s.scale : 0;
    const float y = s.scale > 0 ? e.y / s.scale : 0;
    switch (e.kind) {
    case host::EventKind::close:
        return close_window(s);
    case host::EventKind::size_changed:
        set_client_size(s, e.width, e.height);
        break;
    case host::EventKind::minimised:
        // Nothing is painted while minimised; the back buffer is kept for the restore.
        set_client_size(s, 0, 0);
        break;
    case host::EventKind::restored: {
        // Minimising set the stored size to 0, so the real one is fetched again before painting.
        const host::Rect client = s.window->client_size();
        set_client_size(s, client.width, client.height);
        invalidated = true;
        break;
    }
    case host::EventKind::exposed:
        invalidated = true;
        break;
    case host::EventKind::display_changed:
        apply_first_size(s);
        break;
    case host::EventKind::mouse_move: {
        const int hover = caption_button_at(x, y);
        if (hover != s.caption_hover) {
            s.caption_hover = hover;
            s.dirty = true;
        }
        // A move event that repeats the last position is not passed on. While the viewer is open,
        // the page below gets no pointer events either.
        if (e.x != s.last_mouse_x || e.y != s.last_mouse_y) {
            s.last_mouse_x = e.x;
            s.last_mouse_y = e.y;
            if (s.viewer_index < 0)
                pointer_event(x, y, false);
        }
        break;
    }
    case host::EventKind::mouse_leave:
        s.caption_hover = 0;
        s.dirty = true;
        break;
    case host::EventKind::left_button:
        // The caption buttons are tested first, so they also work while the viewer is open.
        if (const int button = caption_button_at(x, y)) {
            if (button == 2)
                return close_window(s);
            s.window->minimise();
        } else if (s.viewer_index < 0) {
            pointer_event(x, y, true);
        } else {
            // A click elsewhere closes the viewer and puts the focus on the item it belongs to:
            // index 3 gives id 1003. The id must be worked out before the index is reset.
            s.focus_id = 1000 + s.viewer_index;
            s.viewer_index = -1;
            s.dirty = true;
        }
        break;
    case host::EventKind::wheel:
        on_wheel(e.wheel);
        break;
    case host::EventKind::key_down:
        on_key_down(e.virtual_key);
        break;
    case host::EventKind::user:
        if (e.code == event_job_done)
            on_job_done(static_cast<std::int32_t>(e.value));
        else if (e.code == event_game_exit)
            return on_game_exit();
        else if (e.code == event_redraw)
            s.dirty = true;
        else if (e.code == event_folder_checked)
            deliver_folder_checks();
        else if (e.code == event_folder_picked)
            deliver_folder_pick();
        else if (e.code == event_show && !s.game_process) {
            // While a game runs the window stays hidden, so no page can change the card under it.
            s.window->show();
            s.window->raise();
            invalidated = true;
        }
        break;
    default:
        break;
    }
    return true;
}

void tick() {
    ticks.fetch_add(1, std::memory_order_relaxed);
    LauncherState& s = launcher_state();
    poll_gamepad();
    const double now = now_seconds();
    // Drives are scanned only while the disc step is showing, and at most about every two seconds.
    if (s.wizard_open && s.wizard_step == wizard_disc && now - s.last_drive_scan > 2) {
        std::vector<DiscDrive> drives = scan_disc_drives();
        s.last_drive_scan = now;
        if (drives != s.drives) // also a disc swapped for another in the same drive
            s.dirty = true;
        s.drives = std::move(drives);
    }
    // A running job and a toast younger than 3.6 seconds repaint on each tick; a package check
    // alone does not.
    const bool moving = (s.job.running && s.job.kind != kind_check_package) || now - s.toast_time < 3.6;
    if (moving)
        s.dirty = true;
    if (s.dirty)
        invalidated = true;
    if (tick_hook)
        tick_hook();
}

void paint() {
    LauncherState& s = launcher_state();
    // Cleared before drawing, so a change made during the paint asks for another one. They are
    // cleared even when nothing can be painted, or a minimised window would try again on each
    // pass.
    invalidated = false;
    s.dirty = false;
    if (s.client_width <= 0 || s.client_height <= 0 || !s.window)
        return;
    // The buffer is replaced only when its size differs from the client's, so restoring to the
    // same size reuses it.
    if (!s.back_buffer || s.back_width != s.client_width || s.back_height != s.client_height) {
        s.back_buffer.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.client_width, s.client_height));
        s.back_width = s.client_width;
        s.back_height = s.client_height;
    }
    paints.fetch_add(1, std::memory_order_relaxed);
    cairo_t* cr = cairo_create(s.back_buffer.get());
    paint_all(cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the surface's pixels are read directly.
    cairo_surface_flush(s.back_buffer.get());
    s.window->present(cairo_image_surface_get_data(s.back_buffer.get()), s.back_width, s.back_height,
                      cairo_image_surface_get_stride(s.back_buffer.get()));
}

void run_window_loop() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(tick_ms);
    auto next_tick = Clock::now() + period;
    for (;;) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now()).count();
        host::Event e;
        // An overdue tick makes the wait negative; it is raised to 0, so the call only picks up an
        // event already there.
        if (host::wait_event(e, static_cast<int>(std::max<std::int64_t>(0, wait)))) {
            if (!handle_event(e))
                return;
            if (event_hook)
                event_hook();
        }
        const auto now = Clock::now();
        if (now >= next_tick) {
            tick();
            // Adding the period keeps the rhythm steady. After a long stall the missed ticks are
            // dropped: due at 100 ms but run at 150, the next would be 133, so it becomes 183.
            next_tick += period;
            if (next_tick < now)
                next_tick = now + period;
        }
        // One paint serves all requests gathered in this pass.
        if (invalidated)
            paint();
    }
}

void testing::on_each_tick(std::function<void()> hook) {
    tick_hook = std::move(hook);
}

void testing::on_each_event(std::function<void()> hook) {
    event_hook = std::move(hook);
}

std::uint64_t testing::tick_count() {
    return ticks.load(std::memory_order_relaxed);
}

std::uint64_t testing::paint_count() {
    return paints.load(std::memory_order_relaxed);
}

} // namespace qor
