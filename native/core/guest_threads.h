// The game's threads: each owns a context and runs on a fiber of its own, one at a time.
#pragma once

#include "host/fiber.h"
#include "native/core/guest_context.h"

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
// The context whose copy of the shared VU0 block is the live one.
extern GuestContext* current_context;

// Makes the context current, carrying the shared VU0 block over from the previous one.
void switch_context(GuestContext& context);
// Gives the thread its fiber running guest_fiber_main, unless it has one.
void ensure_fiber(GuestThread& thread);
// The body of every guest fiber: runs the thread's code until it returns to the sentinel, then
// leaves the thread dormant; when started again it runs from the context's new pc.
void guest_fiber_main(void* thread);
// Hands the processor to the scheduler, unless a handler runs or no thread is current.
void yield_to_scheduler();

} // namespace qor
