/*
 * Defines the state that the kernel calls and the scheduler share, and the switch from a thread's
 * fiber back to the scheduler's.
 */
#include "native/kernel/threads.h"

namespace qor {

std::vector<std::unique_ptr<GuestThread>> guest_threads;
GuestThread* current_thread = nullptr;
host::Fiber* scheduler_fiber = nullptr;
bool reschedule = false;
bool in_handler = false;

GuestThread::GuestThread() {
    reset_context(context);
}

// Returns at once in a handler or without a current thread; otherwise it returns when this fiber
// is switched to again.
void yield_to_scheduler() {
    if (!in_handler && current_thread)
        scheduler_fiber->switch_to();
}

} // namespace qor
