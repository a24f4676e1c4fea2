// The launcher's window: its first size, its event handling, the 33 ms tick and painting.
#pragma once

#include "host/window.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qor {

// User events of the window (posted from any thread with host::post_user_event).
enum LauncherEvent : int {
    event_job_done = 1, // value: the JobKind
    event_game_exit = 2,
    event_redraw = 3,
    event_show = 4, // a later start of the launcher asks this one to show itself
    event_folder_checked = 5,
    event_folder_picked = 6
};

inline constexpr int tick_ms = 33;

// The first window size and place: the system's DPI scale within 92 % of the usable area, centred in it.
host::Rect first_window_size(double dpi_scale, const host::Rect& work);
// The resolution choice recommended for a monitor of that height.
std::int32_t recommended_resolution_for(std::int32_t monitor_height);

// The drag zone, a point in client pixels: the title bar left of the caption buttons.
bool in_drag_zone(int x, int y);

// Creates the hidden window at its first size and sets the client size, scale, monitor and
// recommendation; false with SDL's reason.
bool open_launcher_window(std::string* error);
// Handles one event; false when it closes the window.
bool handle_event(const host::Event& event);
// The timer tick: controller, drive scan, repaint rule.
void tick();
// Paints into the kept back buffer and presents it.
void paint();
// Runs events and ticks until the window is closed. The tick runs whenever it is due, also while
// events keep arriving.
void run_window_loop();

namespace testing {
// Called on the window's thread at the end of each tick; empty: nothing.
void on_each_tick(std::function<void()> hook);
// Called on the window's thread after each event the loop handled; empty: nothing.
void on_each_event(std::function<void()> hook);
// Ticks run and frames painted since the process started.
std::uint64_t tick_count();
std::uint64_t paint_count();
} // namespace testing

} // namespace qor
