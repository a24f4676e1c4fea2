// Test helpers of the launcher's jobs: an installation in a test's folder, and a poster that notes how a
// job ended as the window's thread would see it.
#pragma once

#include "launcher/disc_folder.h"
#include "launcher/jobs.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

namespace qor::testing {

// The programs, library and disc folder of an installation in root (none of them made here).
inline InstallPaths test_installation(const std::filesystem::path& root) {
    InstallPaths paths;
    paths.root = root;
    paths.runtime_exe = root / "Vantrelle2Native";
    paths.recompiler_exe = root / "qorrecomp";
    paths.code_library = root / "qorcode.so";
    paths.default_disc_folder = root / "disc";
    return paths;
}

// What the poster saw when the job called it, on the job's thread.
struct JobEnding {
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    std::int32_t kind = 0;
    std::string message;
    std::int32_t result = -1;
    bool running = true;
    std::chrono::steady_clock::time_point when;

    JobPoster poster(JobState& job) {
        return [this, &job](std::int32_t k) {
            std::lock_guard guard(lock);
            ++calls;
            kind = k;
            message = job_message(job);
            result = job_result(job);
            running = job.running;
            when = std::chrono::steady_clock::now();
            changed.notify_all();
        };
    }
    // Waits (at most 20 s) for the job's end.
    bool wait() {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return calls > 0; });
    }
};

} // namespace qor::testing
