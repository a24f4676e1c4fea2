// The runtime program's entry and the real-time limit it keeps for the run.
#pragma once

#include <cstdint>
#include <functional>

namespace qor {

extern double run_seconds; // real-time limit, 0 = none

int runtime_main(int argc, char** argv);

// Runs the body under the entry's one handler: an exception that reaches it is logged as "error: "
// with its text, the GS is shut down and the result is exit code 3.
int run_guarded(const std::function<int()>& body);

} // namespace qor
