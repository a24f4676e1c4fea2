// The kernel's threads: the records the thread calls create and change, the one that runs, and the way
// back to the scheduler. The fibers that run their code belong to EE execution, the floor above.
#pragma once

#include "host/fiber.h"
#include "native/base/guest_context.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qor {

enum class GuestThreadStatus : std::int32_t { run = 1, ready = 2, wait = 4, suspend = 8, dormant = 16 };

inline constexpr std::size_t guest_stack_size = 0x100000;

struct GuestThread {
    std::int32_t id = 0; // its slot in guest_threads
    bool active = false; // the slot holds a created thread
    GuestContext context;
    GuestThreadStatus status = GuestThreadStatus::dormant;
    std::int32_t priority = 0; // a lower number runs first
    std::uint32_t entry = 0;
    std::uint32_t stack = 0; // lowest address
    std::uint32_t stack_size = 0;
    std::uint32_t gp = 0;
    std::int32_t wakeup_count = 0; // wake-ups that arrived while the thread was not sleeping
    std::int32_t semaphore = -1;   // the semaphore waited for
    bool sleeping = false;
    bool started = false;               // started and not ended since
    std::unique_ptr<host::Fiber> fiber; // made at the first start

    GuestThread();
};

// Slot 0 is never handed out; records are never freed. The console's kernel has room for 256 threads,
// slot 0 included: CreateThread fails when every one is in use.
inline constexpr std::size_t kernel_thread_limit = 256;
extern std::vector<std::unique_ptr<GuestThread>> guest_threads;
// The thread the scheduler switched to; null while the scheduler runs.
extern GuestThread* current_thread;
extern host::Fiber* scheduler_fiber;
// Set by kernel calls that change which thread should run; the next return from translated code yields.
extern bool reschedule;
// Set while game handlers run; nothing switches to the scheduler then.
extern bool in_handler;

// Hands the processor to the scheduler, unless a handler runs or no thread is current.
void yield_to_scheduler();

} // namespace qor
