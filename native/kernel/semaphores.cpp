/*
 * Keeps the semaphore table and answers the game's semaphore calls. A wait takes one from the
 * count or, at zero, queues the current thread and yields to the scheduler; a signal hands itself
 * to the first waiter, or raises the count when nobody waits. The thread calls share this state
 * through forget_waits, which they use before a thread is started, ended or deleted. Waking only
 * marks a thread ready and sets reschedule; the switch happens later.
 */
#include "native/kernel/semaphores.h"

#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/kernel/kernel_call.h"

#include <algorithm>

namespace qor {

// Starts with slot 0 already filled, so ids begin at 1.
std::vector<GuestSemaphore> semaphores(1);

void GuestSemaphore::wake_one() {
    if (waiters.empty())
        return;
    // The count stays as it is: the signal passes directly to this thread, whose result wait_sema
    // set before it yielded.
    const std::int32_t id = waiters.front();
    waiters.pop_front();
    if (id >= 0 && static_cast<std::size_t>(id) < guest_threads.size()) {
        GuestThread& t = *guest_threads[static_cast<std::size_t>(id)];
        t.semaphore = -1;
        t.status = GuestThreadStatus::ready;
    }
    reschedule = true;
}

void forget_waits(GuestThread& thread) {
    // Every queue is searched, so no stale id is left for wake_one to find. Clearing sleeping as
    // well keeps a later WakeupThread from taking the thread for a sleeper.
    for (GuestSemaphore& s : semaphores)
        std::erase(s.waiters, thread.id);
    thread.semaphore = -1;
    thread.sleeping = false;
}

namespace {

GuestSemaphore* valid_semaphore(std::int32_t id) {
    if (id < 1 || static_cast<std::size_t>(id) >= semaphores.size())
        return nullptr;
    // The pointer leads into the vector and must not be kept across a create_sema, which may grow
    // the vector and move its elements.
    GuestSemaphore& s = semaphores[static_cast<std::size_t>(id)];
    return s.active ? &s : nullptr;
}

// The semaphore a0 names; when it names none, the call answers -1.
GuestSemaphore* named_semaphore(GuestContext& c) {
    GuestSemaphore* s = valid_semaphore(signed_arg(c, reg_a0));
    if (!s)
        set_result(c, -1);
    return s;
}

// The highest free id, so that a game that deletes and creates in turn gets its last id back; -1 when
// the kernel's table is full.
std::int32_t free_semaphore_id() {
    // The test comes before the decrement takes effect in the body: with size 4 the loop looks at
    // 3, 2 and 1, and never at slot 0.
    for (std::size_t id = semaphores.size(); id-- > 1;)
        if (!semaphores[id].active)
            return static_cast<std::int32_t>(id);
    if (semaphores.empty())
        semaphores.emplace_back();
    if (semaphores.size() >= kernel_semaphore_limit)
        return -1;
    semaphores.emplace_back();
    return static_cast<std::int32_t>(semaphores.size() - 1);
}

void create_sema(GuestContext& c) {
    const std::uint32_t block = arg(c, reg_a0);
    const std::int32_t id = free_semaphore_id();
    if (id < 0) {
        set_result(c, -1);
        return;
    }
    // Taken only after free_semaphore_id, which may have moved the vector's storage.
    GuestSemaphore& s = semaphores[static_cast<std::size_t>(id)];
    s.active = true;
    // The block has the maximum at +4 and the starting count at +8.
    s.count = static_cast<std::int32_t>(read_guest_u32(block + 8));
    s.max = static_cast<std::int32_t>(read_guest_u32(block + 4));
    s.waiters.clear();
    set_result(c, id);
}

void delete_sema(GuestContext& c) {
    const std::int32_t id = signed_arg(c, reg_a0);
    if (GuestSemaphore* s = valid_semaphore(id)) {
        // Each wake_one removes one waiter, so the loop ends with the queue empty and no thread is
        // left waiting on a freed slot.
        while (!s->waiters.empty())
            s->wake_one();
        s->active = false;
    }
    set_result(c, id);
}

void signal_sema(GuestContext& c) {
    GuestSemaphore* s = named_semaphore(c);
    if (!s)
        return;
    // With two waiters and count 0, two signals wake both and leave the count at 0; a third makes
    // it 1.
    if (!s->waiters.empty())
        s->wake_one();
    else
        s->count = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->count) + 1);
    set_result(c, signed_arg(c, reg_a0));
}

void wait_sema(GuestContext& c) {
    GuestSemaphore* s = named_semaphore(c);
    if (!s)
        return;
    const std::int32_t id = signed_arg(c, reg_a0);
    // Must come before the yield, after which other threads run until this one is woken.
    set_result(c, id);
    if (s->count > 0) {
        --s->count;
    } else if (current_thread && !in_handler) {
        // Queue, semaphore and status have to be complete before the yield, as a signal from
        // another thread relies on them.
        s->waiters.push_back(current_thread->id);
        current_thread->semaphore = id;
        current_thread->status = GuestThreadStatus::wait;
        yield_to_scheduler();
    } else {
        log_once("waithandler", "kernel: WaitSema from a handler ignored");
    }
}

void poll_sema(GuestContext& c) {
    const std::int32_t id = signed_arg(c, reg_a0);
    GuestSemaphore* s = valid_semaphore(id);
    // Never waits: a count of zero answers -1, the same as an unknown id.
    if (!s || s->count <= 0) {
        set_result(c, -1);
        return;
    }
    --s->count;
    set_result(c, id);
}

void refer_sema_status(GuestContext& c) {
    GuestSemaphore* s = named_semaphore(c);
    if (!s)
        return;
    const std::uint32_t info = arg(c, reg_a1);
    write_guest_u32(info, static_cast<std::uint32_t>(s->count));
    write_guest_u32(info + 4, static_cast<std::uint32_t>(s->max));
    write_guest_u32(info + 12, static_cast<std::uint32_t>(s->waiters.size()));
    set_result(c, 0);
}

constexpr KernelCall calls[] = {
    {64, "CreateSema", create_sema},
    {65, "DeleteSema", delete_sema},
    {66, "SignalSema", signal_sema},
    {67, "iSignalSema", signal_sema},
    {68, "WaitSema", wait_sema},
    {69, "PollSema", poll_sema},
    {70, "iPollSema", poll_sema},
    {71, "ReferSemaStatus", refer_sema_status},
    {72, "iReferSemaStatus", refer_sema_status},
};

} // namespace

std::span<const KernelCall> semaphore_calls() {
    return calls;
}

} // namespace qor
