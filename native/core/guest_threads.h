// The game's threads as EE execution runs them: each on a fiber of its own, one at a time, with the
// shared VU0 block carried from one context to the next.
#pragma once

#include "native/base/guest_context.h"
#include "native/kernel/threads.h"

namespace qor {

// The context whose copy of the shared VU0 block is the live one.
extern GuestContext* current_context;

// Makes the context current, carrying the shared VU0 block over from the previous one.
void switch_context(GuestContext& context);
// Gives the thread its fiber running guest_fiber_main, unless it has one.
void ensure_fiber(GuestThread& thread);
// The body of every guest fiber: runs the thread's code until it returns to the sentinel, then
// leaves the thread dormant; when started again it runs from the context's new pc.
void guest_fiber_main(void* thread);

} // namespace qor
