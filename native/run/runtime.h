// The runtime program's entry and the real-time limit it keeps for the run.
#pragma once

#include <cstdint>
#include <functional>

namespace qor {

extern double run_seconds; // real-time limit, 0 = none

// The MXCSR bits of game code: flush-to-zero, denormals-are-zero and rounding toward zero, as the
// console's FPU computes.
inline constexpr unsigned guest_mxcsr_bits = 0xE040;

int runtime_main(int argc, char** argv);

// Runs the body under the entry's one handler: an exception that reaches it is logged as "error: "
// with its text, the GS is shut down and the result is exit code 3.
int run_guarded(const std::function<int()>& body);

} // namespace qor
