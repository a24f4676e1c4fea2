// The host threads, besides the main thread, that offer themselves to the sampling profiler.
#pragma once

#include "host/sampler.h"

#include <string>
#include <vector>

namespace qor {

struct RegisteredThread {
    std::string group; // threads of one name are reported together
    host::ThreadId thread;
};

// Adds the calling thread under the group name; entries are never removed.
void RegisterThread(const char* group);
// A copy of the registry, taken under its lock.
std::vector<RegisteredThread> ThreadSnapshot();

} // namespace qor
