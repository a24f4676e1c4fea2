// The kernel's semaphores: counts with a first-come, first-served queue of waiting threads.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace qor {

struct GuestSemaphore {
    bool active = false;
    std::int32_t count = 0;
    std::int32_t max = 0;             // kept, not enforced
    std::deque<std::int32_t> waiters; // thread ids, first waiter first

    // Makes the first waiter READY and asks for a new choice of thread.
    void wake_one();
};

// Indexed by id; slot 0 is never handed out. The console's kernel has room for 256 semaphores, slot 0
// included: CreateSema fails when every one is in use.
inline constexpr std::size_t kernel_semaphore_limit = 256;
extern std::vector<GuestSemaphore> semaphores;

} // namespace qor
