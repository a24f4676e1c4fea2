#include "native/run/watchdog.h"

#include "host/process.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/core/refresh_tick.h"
#include "native/kernel/kernel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qor {

double watchdog_seconds = 0;

namespace {

constexpr double grace_seconds = 3;
constexpr double longest_wait_ms = 1e12;

enum class Watch { idle, armed, disarmed, fired };

// Never destroyed: the thread may still wait on it while the process ends.
struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    Watch state = Watch::idle;
};

Watchdog& watchdog() {
    static Watchdog& w = *new Watchdog;
    return w;
}

// The scheduler's words are read without a lock: the main thread is stuck in game code, and these
// are the last values it left. The race is the point, so the thread checker is told to look away.
__attribute__((no_sanitize("thread"))) void log_where_the_game_is() {
    const GuestThread* t = current_thread;
    const int id = t ? t->id : 0;
    const auto ra = t ? static_cast<std::uint32_t>(t->context.gpr[reg_ra].lo) : 0u;
    const auto sp = t ? static_cast<std::uint32_t>(t->context.gpr[reg_sp].lo) : 0u;
    log_line("---");
    log_line(
        "Stopped by the watchdog: game code did not return to the runtime. Thread %d, last entered at %08X, "
        "return address %08X, stack %08X; %llu refreshes, %llu entries, %llu kernel calls",
        id, last_entered_pc, ra, sp, static_cast<unsigned long long>(refresh_count),
        static_cast<unsigned long long>(native_entries), static_cast<unsigned long long>(kernel_calls));
}

void watchdog_main(std::chrono::milliseconds delay) {
    Watchdog& w = watchdog();
    std::unique_lock lock(w.mutex);
    if (w.wake.wait_for(lock, delay, [&] { return w.state != Watch::armed; }))
        return;
    w.state = Watch::fired;
    lock.unlock();
    // Every log line is flushed as it is written.
    log_where_the_game_is();
    host::exit_process(4);
}

} // namespace

void start_watchdog(double seconds) {
    Watchdog& w = watchdog();
    {
        std::lock_guard lock(w.mutex);
        if (w.state != Watch::idle)
            return;
        w.state = Watch::armed;
    }
    watchdog_seconds = seconds;
    // A limit of decades is as good as none; the clamp keeps the deadline inside the clock's range.
    const double ms = std::min((watchdog_seconds + grace_seconds) * 1000, longest_wait_ms);
    const auto delay = std::chrono::milliseconds(static_cast<long long>(ms));
    std::thread(watchdog_main, delay).detach();
}

void disarm_watchdog() {
    Watchdog& w = watchdog();
    std::unique_lock lock(w.mutex);
    if (w.state == Watch::fired) {
        // The watchdog is writing its last lines and ends the process.
        lock.unlock();
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    w.state = Watch::disarmed;
    w.wake.notify_all();
}

} // namespace qor
