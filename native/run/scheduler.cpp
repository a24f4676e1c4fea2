/*
 * Shares the main thread among the guest fibers by turns: a refresh tick, then one slice of the
 * chosen thread, or a short sleep when none is ready. A slice ends only when the fiber switches
 * back, so the stop request and the time limit are looked at between slices. next_slot carries the
 * position from one slice to the next choice, which makes threads of equal priority take turns.
 */
#include "native/run/scheduler.h"

#include "native/base/log.h"
#include "native/core/refresh_tick.h"
#include "native/run/runtime.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qor {

std::int64_t idle_ticks = 0;

namespace {

std::size_t next_slot = 0; // the slot after the thread chosen last

bool ready(const GuestThread& t) {
    return t.active && t.status == GuestThreadStatus::ready;
}

bool any_thread_alive() {
    for (const auto& t : guest_threads)
        if (t->active && t->status != GuestThreadStatus::dormant)
            return true;
    return false;
}

void run_slice(GuestThread& t) {
    // May lie one past the last slot, as choose_thread takes it modulo the count. With equal
    // threads 1 to 3, a slice of 1 sets it to 2, so 2, 3 and then 1 follow.
    next_slot = static_cast<std::size_t>(t.id) + 1;
    current_thread = &t;
    t.status = GuestThreadStatus::run;
    switch_context(t.context);
    ensure_fiber(t);
    t.fiber->switch_to();
    // A thread that began to wait or ended during its slice has set another status, which must
    // stand.
    if (t.status == GuestThreadStatus::run)
        t.status = GuestThreadStatus::ready;
    current_thread = nullptr;
}

void wait_for_a_thread() {
    if (turbo_max) {
        next_refresh_at = 0;
        return;
    }
    const std::int64_t before = clock_now();
    // A millisecond at most, and never past the refresh, so that a waiting game gets it on time.
    const std::int64_t ticks =
        next_refresh_at <= before ? 0 : std::min(next_refresh_at - before, clock_frequency / 1000);
    // At 10 MHz the longest wait is 10,000 ticks, which gives 1,000,000 ns.
    std::this_thread::sleep_for(std::chrono::nanoseconds(ticks * 1'000'000'000 / clock_frequency));
    idle_ticks += clock_now() - before;
}

} // namespace

GuestThread* choose_thread() {
    const std::size_t n = guest_threads.size();
    GuestThread* chosen = nullptr;
    for (std::size_t k = 0; k < n; ++k) {
        GuestThread& t = *guest_threads[(next_slot + k) % n];
        if (ready(t) && (!chosen || t.priority < chosen->priority))
            chosen = &t;
    }
    return chosen;
}

void run_scheduler() {
    while (!stop_requested()) {
        refresh_tick();
        if (GuestThread* t = choose_thread()) {
            run_slice(*t);
        } else if (!any_thread_alive()) {
            stop_run("every game thread has ended");
            break;
        } else {
            wait_for_a_thread();
        }
        if (run_seconds > 0 &&
            static_cast<double>(clock_now() - run_start) > run_seconds * static_cast<double>(clock_frequency))
            stop_run("time limit of the run (%.0f s) reached", run_seconds);
    }
}

namespace testing {

void reset_scheduler() {
    next_slot = 0;
}

} // namespace testing

} // namespace qor
