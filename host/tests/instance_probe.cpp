// A launcher stand-in for the single-instance tests:
//   instance_probe <XDG_RUNTIME_DIR or -> <fallback folder> <hold ms>
// prints "first" (then "show" for each show request while it holds the lock for hold ms), "second"
// (another holds the lock) or "failed".
#include "host/instance.h"
#include "host/window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    if (std::string(argv[1]) == "-")
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", argv[1], 1);
    constexpr int show_code = 41;
    host::SingleInstance::Outcome outcome;
    auto instance = host::SingleInstance::acquire(argv[2], show_code, outcome);
    if (outcome != host::SingleInstance::Outcome::first) {
        std::puts(outcome == host::SingleInstance::Outcome::other_running ? "second" : "failed");
        return 0;
    }
    std::printf("first %s\n", instance->lock_path().c_str());
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
    while (std::chrono::steady_clock::now() < end) {
        host::Event e;
        if (host::wait_event(e, 20) && e.kind == host::EventKind::user && e.code == show_code) {
            std::puts("show");
            std::fflush(stdout);
        }
    }
    return 0;
}
