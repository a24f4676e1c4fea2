// The sampling profiler: where the runtime's threads spend their time, translated game code shown by
// guest address.
#pragma once

#include <cstdint>
#include <string>

namespace qor {

// Starts the profiler thread. Every millisecond while sampling is on (from the QOR_SAMPLE second) it
// samples the calling thread, which runs all guest code, and the registered threads. A thread that
// cannot be started throws. After a report it starts afresh.
void start_profiler();
// Stops the profiler and logs where the samples fell, group by group; nothing when it never started.
void profile_report();
// "game %08X" with the start of the translated function that holds the address, else the name of the
// runtime's or a library's function, else "[module file]" ("[?]" outside every module).
std::string symbol_text(std::uintptr_t address);

} // namespace qor
