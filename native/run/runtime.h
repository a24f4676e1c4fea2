// The runtime program's entry and the switches it keeps for the run.
#pragma once

#include <cstdint>
#include <functional>

namespace qor {

extern double run_seconds;            // real-time limit, 0 = none
extern std::uint64_t until_refreshes; // game-time limit, 0 = none
extern bool verbose_syscalls;
extern double turbo_factor;       // refreshes run this much faster than real time
extern bool turbo_max;            // and a refresh is due at once whenever every thread waits
extern std::uint64_t turbo_until; // refresh at which turbo ends; 0 = never, all ones = at the main menu
extern bool muted;                // QOR_MUTE: no sound for the whole run

// Starts sound and logs how that went.
void start_sound();

int runtime_main(int argc, char** argv);

// Runs the body under the entry's one handler: an exception that reaches it is logged as "error: "
// with its text, the GS is shut down and the result is exit code 3.
int run_guarded(const std::function<int()>& body);

} // namespace qor
