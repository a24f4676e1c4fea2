#include "native/core/guest_threads.h"

#include "native/core/dispatch.h"
#include "native/core/interrupts.h"
#include "native/core/log.h"

#include <cstring>

namespace qor {

std::vector<std::unique_ptr<GuestThread>> guest_threads;
GuestThread* current_thread = nullptr;
host::Fiber* scheduler_fiber = nullptr;
GuestContext* current_context = nullptr;

void reset_context(GuestContext& context) {
    std::memset(&context, 0, sizeof context);
    context.reserved_4 = 1;
}

GuestThread::GuestThread() {
    reset_context(context);
}

void switch_context(GuestContext& context) {
    if (current_context && current_context != &context) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&context) + shared_vu0_offset,
                    reinterpret_cast<const std::uint8_t*>(current_context) + shared_vu0_offset,
                    shared_vu0_size);
    }
    current_context = &context;
}

void ensure_fiber(GuestThread& thread) {
    if (!thread.fiber)
        thread.fiber = host::Fiber::create(guest_stack_size, guest_fiber_main, &thread);
}

void guest_fiber_main(void* p) {
    auto& thread = *static_cast<GuestThread*>(p);
    for (;;) {
        while (!returned_to_runner(thread.context) && !stop_requested())
            run_guest(thread.context);
        thread.status = GuestThreadStatus::dormant;
        thread.started = false;
        scheduler_fiber->switch_to();
    }
}

void yield_to_scheduler() {
    if (!in_handler && current_thread)
        scheduler_fiber->switch_to();
}

} // namespace qor
