#include "native/base/thread_registry.h"

#include <mutex>

namespace qor {

namespace {

// Threads register while others sample; both outlive every static destructor.
struct Registry {
    std::mutex mutex;
    std::vector<RegisteredThread> threads;
};

Registry& registry() {
    static Registry& r = *new Registry;
    return r;
}

} // namespace

void RegisterThread(const char* group) {
    RegisteredThread entry{group, host::current_thread_id()};
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.threads.push_back(std::move(entry));
}

std::vector<RegisteredThread> ThreadSnapshot() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.threads;
}

} // namespace qor
