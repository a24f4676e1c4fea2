// One running instance per user: the first start holds a lock, a later start asks it to show itself
// and is told to exit.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace host {

class SingleInstance {
public:
    enum class Outcome {
        first,         // this process holds the lock
        other_running, // another holds it and was asked to show itself: exit
        failed         // the lock file could not be opened: error holds the errno
    };
    static constexpr const char* lock_name = "Vantrelle2PC.Launcher.lock";

    // Takes the lock in XDG_RUNTIME_DIR, else in fallback_folder. The holder turns each "show" from a
    // later start into a user event with show_event_code (host/window).
    static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& fallback_folder,
                                                   int show_event_code, Outcome& outcome,
                                                   int* error = nullptr);
    // Releases the lock and stops listening.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& lock_path() const;

    struct Held;

private:
    explicit SingleInstance(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

} // namespace host
