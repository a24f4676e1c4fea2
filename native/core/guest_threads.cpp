/*
 * Keeps the shared VU0 block with the context that runs and drives each guest thread's code from
 * its fiber.
 */
#include "native/core/guest_threads.h"

#include "native/base/log.h"
#include "native/core/dispatch.h"

#include <cstring>

namespace qor {

GuestContext* current_context = nullptr;

void switch_context(GuestContext& context) {
    // The first switch has no earlier block to carry, and a context that is already current holds
    // the live one.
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
        // Control comes back here when the fiber is resumed, and the loop tests the context's pc
        // afresh; the function itself never returns.
        scheduler_fiber->switch_to();
    }
}

} // namespace qor
