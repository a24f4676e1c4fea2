// The scheduler loop on the main thread: the refresh tick, then one slice of a ready guest thread.
#pragma once

#include "native/core/guest_threads.h"

namespace qor {

// Host clock ticks the loop slept while every thread waited.
extern std::int64_t idle_ticks;

// The ready thread with the lowest priority number; among equals, the first after the one chosen last.
GuestThread* choose_thread();
// Runs until a stop is requested.
void run_scheduler();

namespace testing {
// Forgets the thread chosen last, as before the first choice.
void reset_scheduler();
} // namespace testing

} // namespace qor
