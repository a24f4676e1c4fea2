// The checker thread of the disc folder checks, and the folder picker.
#include "host/shell.h"
#include "host/window.h"
#include "launcher/disc_folder.h"
#include "launcher/disc_jobs.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace qor {

namespace fs = std::filesystem;

namespace {

struct CheckRequest {
    fs::path folder;
    FolderCheckDone done;
};

struct CheckResult {
    fs::path folder;
    FolderCheck check;
    FolderCheckDone done;
};

// One thread works through the requests in order; it lives until the program ends.
class Checker {
public:
    // The flag is set under the lock so that the worker cannot miss it between testing its
    // condition and going to sleep. A check already under way finishes before the join returns,
    // while requests still queued are dropped.
    ~Checker() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void request(CheckRequest r) {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(r));
        ++pending_;
        // The thread is created with the first request, and its run() blocks on the lock held here
        // until the request is fully queued.
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        // The worker and wait() sleep on the same condition with different predicates, so waking
        // just one thread could pick the wrong one.
        wake_.notify_all();
    }

    bool running() {
        std::lock_guard guard(lock_);
        return pending_ > 0;
    }

    std::vector<CheckResult> take() {
        std::lock_guard guard(lock_);
        std::vector<CheckResult> results = std::move(done_);
        // A moved-from vector has no guaranteed content, so it is cleared before run() appends to
        // it again.
        done_.clear();
        pending_ -= static_cast<int>(results.size());
        return results;
    }

    // Until a result waits or none is pending any more.
    void wait() {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [this] { return !done_.empty() || pending_ == 0; });
    }

    // Holding keeps queued requests from being started; a check already under way still completes
    // and delivers its result.
    void hold(bool on) {
        {
            std::lock_guard guard(lock_);
            hold_ = on;
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return stop_ || (!queue_.empty() && !hold_); });
            if (stop_)
                return;
            CheckRequest r = std::move(queue_.front());
            queue_.pop_front();
            // The check runs without the lock, so request() and running() on the window's thread
            // do not wait for the disk.
            guard.unlock();
            FolderCheck check = check_disc_folder(r.folder);
            guard.lock();
            done_.push_back({std::move(r.folder), std::move(check), std::move(r.done)});
            wake_.notify_all();
            guard.unlock();
            host::post_user_event(event_folder_checked);
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<CheckRequest> queue_;
    std::vector<CheckResult> done_;
    // Requests whose result has not been taken: queued, being checked or waiting in done_. After
    // two requests and one taken result it is 1, so running() still answers true.
    int pending_ = 0;
    bool hold_ = false;
    bool stop_ = false;
    std::thread thread_;
};

Checker& checker() {
    static Checker c;
    return c;
}

// The picker's choice, from its thread to the window's.
std::mutex pick_lock;
std::condition_variable pick_arrived;
std::optional<host::PickResult> pick_result;
bool picker_open = false; // under pick_lock

void open_wizard_on_disc_step(LauncherState& s) {
    if (!s.wizard_open) {
        s.wizard_open = true;
        s.wizard_step = wizard_disc;
        s.focus_id = -1;
        s.focus_in_nav = false;
    }
    s.wizard_message.clear();
}

// A folder that passed its check becomes the disc folder once its verify has started; a refused
// start keeps the disc step, saying why, and stores nothing.
void use_checked_folder(const fs::path& folder, const FolderCheck& check) {
    LauncherState& s = launcher_state();
    s.dirty = true;
    if (check.code != 0) {
        back_to_disc_step(check.message);
        return;
    }
    // The verify must start before anything is stored: a refusal then leaves launcher.ini naming
    // the previous disc folder.
    if (!start_verify_disc(s.job, folder)) {
        back_to_disc_step(busy_text);
        return;
    }
    s.ini.folder = folder.string();
    // Zero until the verify started above ends; verify_done stores the time when every file
    // matched.
    s.ini.verified = 0;
    write_launcher_ini(s.paths.root, s.ini);
    s.folder_check_code = check.code;
    s.folder_check_message = check.message;
    s.wizard_step = wizard_check;
}

} // namespace

void recheck_disc_folder(const fs::path& folder, FolderCheckDone done) {
    checker().request({folder, std::move(done)});
}

void recheck_disc_folder() {
    recheck_disc_folder(launcher_state().ini.folder, {});
}

bool folder_check_running() {
    return checker().running();
}

void deliver_folder_checks() {
    // take() has released the checker's lock by the time the callbacks run, so a callback may
    // request another check without deadlocking.
    for (CheckResult& r : checker().take()) {
        LauncherState& s = launcher_state();
        // Checks also run on folders that are not the disc folder, such as a finished copy or a
        // fresh pick. Their results reach only the callback and leave the stored check state
        // alone.
        if (r.folder == fs::path(s.ini.folder)) {
            s.folder_check_code = r.check.code;
            s.folder_check_message = r.check.message;
        }
        s.dirty = true;
        if (r.done)
            r.done(r.check);
    }
}

// Blocks the caller but still delivers each result itself. It loops because a delivered callback
// may have queued a further check.
void wait_for_folder_checks() {
    while (folder_check_running()) {
        checker().wait();
        deliver_folder_checks();
    }
}

void pick_disc_folder() {
    {
        std::lock_guard guard(pick_lock);
        // The flag stays set until deliver_folder_pick takes the result, not just until the picker
        // closes, so a second pick cannot overwrite one that is still undelivered.
        if (picker_open)
            return;
        picker_open = true;
    }
    host::pick_folder("Folder with the contents of your Vantrelle 2 disc (SYSTEM.CNF, SLUS_990.01, KVXQOR)",
                      [](const host::PickResult& result) {
                          {
                              std::lock_guard guard(pick_lock);
                              pick_result = result;
                          }
                          pick_arrived.notify_all();
                          host::post_user_event(event_folder_picked);
                      });
}

void deliver_folder_pick() {
    host::PickResult result;
    {
        std::lock_guard guard(pick_lock);
        if (!pick_result)
            return;
        result = std::move(*pick_result);
        pick_result.reset();
        picker_open = false;
    }
    LauncherState& s = launcher_state();
    if (result.outcome == host::PickOutcome::cancelled)
        return;
    // Reached for every outcome but a cancelled one, which leaves the wizard and its message as
    // they were.
    open_wizard_on_disc_step(s);
    s.dirty = true;
    if (result.outcome == host::PickOutcome::no_picker) {
        back_to_disc_step(no_picker_text);
        return;
    }
    // A disc drive is copied first, and the copy is checked and verified afterwards; an ordinary
    // folder is checked and used where it lies.
    if (is_cdrom_path(result.folder)) {
        start_wizard_copy(result.folder);
        return;
    }
    const fs::path folder = result.folder;
    recheck_disc_folder(folder, [folder](const FolderCheck& check) { use_checked_folder(folder, check); });
}

namespace testing {

void hold_folder_checks(bool hold) {
    checker().hold(hold);
}

bool wait_for_folder_pick(int timeout_ms) {
    std::unique_lock guard(pick_lock);
    return pick_arrived.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                 [] { return pick_result.has_value(); });
}

} // namespace testing

} // namespace qor
