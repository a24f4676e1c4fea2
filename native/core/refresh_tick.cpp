/*
 * Runs one guest display refresh whenever the clock says it is due, and hangs the time-driven work
 * of the run on that beat. refresh_tick checks the clock and calls refresh, which schedules the
 * next beat, counts this one, rewrites the display patches, moves turbo and the script steps
 * along, and then presents and signals the vertical blank. The steps share refresh_count, so it
 * goes up before any of them tests it. start_clock must have set the due time before the first
 * tick.
 */
#include "native/core/refresh_tick.h"

#include "native/audio/audio.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/core/display_patches.h"
#include "native/core/interrupts.h"
#include "native/gs/gs.h"
#include "native/input/host_input.h"
#include "native/kernel/kernel.h"

#include <optional>

namespace qor {

std::uint64_t until_refreshes = 0;
double turbo_factor = 1.0;
bool turbo_max = false;
std::uint64_t turbo_until = 0;
bool muted = false;
std::int64_t next_refresh_at = 0;
std::int64_t run_start = 0;
std::atomic<bool> sampling_on{false};
bool fast_boot = false;
std::uint64_t script_mark = 0;
bool menu_music_started = false;

namespace {

constexpr double refresh_seconds = 1001.0 / 60000.0;
constexpr double bench_turbo = 4.0;
// The FIELD bit of the GS CSR image, which alternates from one refresh to the next.
constexpr int csr_field_shift = 13;

bool widescreen_active = false;
std::optional<bool> frame_rate_60; // as last logged; neither at start
std::uint64_t bench_at = 0;        // script refreshes at which bench speed begins, 0 = never
std::uint64_t sample_at = 0;       // script refreshes at which sampling begins, 0 = never
bool bench_begun = false;

double game_seconds(std::uint64_t refreshes) {
    return static_cast<double>(refreshes) * refresh_seconds;
}

bool script_running() {
    return !fast_boot || script_mark != 0;
}

// Unsigned, and with script_mark at 0 it is the whole count. With 1500 refreshes counted and a
// mark of 900, 600 script refreshes have passed.
std::uint64_t script_refreshes() {
    return refresh_count - script_mark;
}

// Stays true from the given refresh on, so a step that must happen once needs its own latch, as
// bench_begun is for the bench speed.
bool script_reached(std::uint64_t refreshes) {
    return refreshes != 0 && script_running() && script_refreshes() >= refreshes;
}

// A late refresh is not caught up: the one after it is due a whole interval later.
void pace(std::int64_t now) {
    // At 60,000,000 ticks a second an interval is about 1,001,000 ticks, and at turbo 4 about
    // 250,250.
    const auto interval =
        static_cast<std::int64_t>(static_cast<double>(clock_frequency) * refresh_seconds / turbo_factor);
    next_refresh_at += interval;
    // A delay shorter than one interval leaves the schedule on its grid; only a longer one
    // restarts it from now.
    if (now > next_refresh_at)
        next_refresh_at = now + interval;
}

void decide_widescreen() {
    widescreen_active = gs::Use16x9();
    gs::SetWidescreenActive(widescreen_active);
    log_line("Display: %s", widescreen_active ? "widescreen 16:9 (game patches on)" : "4:3");
}

void follow_frame_rate() {
    const bool sixty = gs::Use60Fps();
    // The empty optional differs from both values, so the first call logs whichever rate is set.
    if (frame_rate_60 != sixty) {
        frame_rate_60 = sixty;
        log_line("Frame rate: %s", sixty ? "60 (game patch on)" : "30");
    }
    write_frame_interval(sixty);
}

void end_turbo_when_due() {
    std::uint64_t until = turbo_until;
    if (until == turbo_until_menu) {
        if (!menu_music_started || turbo_factor == 1.0)
            return;
        // The menu marker is replaced by the current refresh, so the equality test below succeeds
        // in this same call.
        until = turbo_until = refresh_count;
    }
    if (until == 0 || until != refresh_count)
        return;
    turbo_factor = 1.0;
    turbo_max = false;
    log_line("Turbo: real time from game second %.0f", game_seconds(refresh_count));
    if (!muted && !audio::is_ready())
        start_sound();
}

// Runs after end_turbo_when_due, so when both fall on one refresh the bench factor stands. pace
// has already scheduled the next refresh, so a new factor shows from the interval after it.
void begin_script_steps() {
    if (script_reached(sample_at) && !sampling_on.load(std::memory_order_relaxed))
        sampling_on.exchange(true);
    if (script_reached(bench_at) && !bench_begun) {
        bench_begun = true;
        turbo_factor = bench_turbo;
        log_line("Bench: refreshes 4x faster than real time from script second %.0f",
                 game_seconds(script_refreshes()));
    }
    if (script_reached(until_refreshes))
        stop_run("game time limit of the run (%.0f s of game time) reached", game_seconds(until_refreshes));
}

void signal_vsync_flags() {
    if (vsync_flag_address != 0)
        write_guest(vsync_flag_address, std::uint32_t{1});
    // Odd refreshes write 0x2000 and even ones 0.
    if (vsync_csr_address != 0)
        write_guest(vsync_csr_address, static_cast<std::uint64_t>(refresh_count & 1) << csr_field_shift);
}

void refresh(std::int64_t now, bool interrupts_on) {
    calibrate_clock();
    pace(now);
    ++refresh_count;
    const bool first = refresh_count == 1;
    if (first)
        decide_widescreen();
    // Every refresh, so the game's own writes to these places are overwritten at once.
    if (widescreen_active)
        write_widescreen_patches();
    follow_frame_rate();
    end_turbo_when_due();
    // Read ahead of begin_script_steps, so that a step set for refresh 1 can still begin on it.
    if (first) {
        bench_at = switch_value(Switch::bench_at).count;
        sample_at = switch_value(Switch::sample).count;
    }
    begin_script_steps();
    gs::SignalVsync();
    gs::Present();
    refresh_input();
    if (gs::WindowClosed())
        stop_run("the window was closed");
    signal_vsync_flags();
    signal_vertical_blank(interrupts_on);
}

} // namespace

void start_sound() {
    log_line("Audio: %s", audio::init() ? "SDL audio ready" : audio::error_text());
}

void start_clock() {
    run_start = clock_now();
    next_refresh_at = run_start;
}

void refresh_tick() {
    // Asked once, so that the DMA completions, the vertical blank and the pending interrupts of
    // one tick act on the same answer.
    const bool interrupts_on = interrupts_enabled();
    if (interrupts_on)
        run_dma_completions();
    const std::int64_t now = clock_now();
    if (now >= next_refresh_at)
        refresh(now, interrupts_on);
    if (interrupts_on)
        run_pending_interrupts();
}

namespace testing {

void reset_refresh() {
    // A count of 0 makes the next refresh the first again, so the widescreen choice and the
    // switches are read anew. The turbo settings, the time limit and muted keep their values.
    refresh_count = 0;
    sampling_on = false;
    fast_boot = false;
    script_mark = 0;
    menu_music_started = false;
    widescreen_active = false;
    frame_rate_60.reset();
    bench_at = sample_at = 0;
    bench_begun = false;
    start_clock();
}

} // namespace testing

} // namespace qor
