// The kernel's thread calls: creation, start and end, priorities, sleep and wake-up, suspension,
// status, and the main thread's set-up.
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/kernel/kernel.h"
#include "native/kernel/kernel_call.h"

namespace qor {

// Ids come straight from the game's registers, so the range is checked before the slot is read:
// zero, negative and too large ids all give null. A deleted thread's record stays in the table
// with active false and gives null too, so callers treat its id as unknown.
GuestThread* valid_thread(std::int32_t id) {
    if (id < 1 || static_cast<std::size_t>(id) >= guest_threads.size())
        return nullptr;
    GuestThread* t = guest_threads[static_cast<std::size_t>(id)].get();
    return t->active ? t : nullptr;
}

namespace {

using S = GuestThreadStatus;

constexpr std::uint32_t main_thread_id = 1;
constexpr std::uint32_t stack_at_end_of_ram = 0xFFFFFFFF;
constexpr std::uint32_t start_frame_size = 32; // below the top of a started thread's stack
constexpr std::int32_t run_status = static_cast<std::int32_t>(S::run);

std::int32_t current_id_or(std::int32_t none) {
    return current_thread ? current_thread->id : none;
}

// An id argument where 0 names the current thread.
std::int32_t thread_id_arg(const GuestContext& c, std::int32_t when_none) {
    // With no current thread, 0 turns into when_none. change_priority passes 0, which valid_thread
    // rejects, so nothing changes; refer_thread_status passes 1 and gets the main thread.
    const std::int32_t id = signed_arg(c, reg_a0);
    return id == 0 ? current_id_or(when_none) : id;
}

// The lowest inactive slot from 1 up, or a new one; none when the kernel's table is full.
GuestThread* free_thread_slot() {
    // Slot 0 is filled first, so that the first id handed out is 1.
    if (guest_threads.empty())
        guest_threads.push_back(std::make_unique<GuestThread>());
    for (std::size_t id = 1; id < guest_threads.size(); ++id)
        if (!guest_threads[id]->active)
            return guest_threads[id].get();
    // The size counts slot 0, so a limit of 256 leaves ids 1 to 255.
    if (guest_threads.size() >= kernel_thread_limit)
        return nullptr;
    auto t = std::make_unique<GuestThread>();
    // The id has to be taken before the push: the size now is the index the record is about to
    // get.
    t->id = static_cast<std::int32_t>(guest_threads.size());
    guest_threads.push_back(std::move(t));
    return guest_threads.back().get();
}

void create_thread(GuestContext& c) {
    // The parameter block holds the entry at +4, the stack's lowest address at +8, its size at
    // +12, gp at +16 and the priority at +20. The new thread is dormant and cannot run until
    // start_thread gives it a context.
    const std::uint32_t block = arg(c, reg_a0);
    GuestThread* slot = free_thread_slot();
    if (!slot) {
        set_result(c, -1);
        return;
    }
    GuestThread& t = *slot;
    t.active = true;
    t.status = S::dormant;
    t.started = false;
    t.entry = read_guest_u32(block + 4);
    t.stack = read_guest_u32(block + 8);
    t.stack_size = read_guest_u32(block + 12);
    t.gp = read_guest_u32(block + 16);
    t.priority = static_cast<std::int32_t>(read_guest_u32(block + 20));
    log_line("kernel: thread %d created (entry %08X, priority %d)", t.id, t.entry, t.priority);
    set_result(c, t.id);
}

void delete_thread(GuestContext& c) {
    if (GuestThread* t = valid_thread(signed_arg(c, reg_a0))) {
        // The id must leave the semaphore queues before the slot is free: the next create_thread
        // may reuse the slot, and a later signal would then wake a thread that never waited. An
        // unknown id changes nothing and still answers 0.
        forget_waits(*t);
        t->active = false;
    }
    set_result(c, 0);
}

void start_thread(GuestContext& c) {
    const std::int32_t id = signed_arg(c, reg_a0);
    // Both arguments are read before reset_context, because c may be the very context that is
    // reset.
    const std::uint32_t argument = arg(c, reg_a1);
    GuestThread* t = valid_thread(id);
    if (!t) {
        set_result(c, -1);
        return;
    }
    forget_waits(*t);
    GuestContext& fresh = t->context; // the caller's own context when a thread starts itself anew
    reset_context(fresh);
    fresh.pc = t->entry;
    fresh.gpr[reg_a0].lo = argument;
    fresh.gpr[reg_gp].lo = t->gp;
    // The stack grows down from its top, less the start frame: a stack at 00100000 of size 1000
    // (hex) gives sp 00100FE0.
    fresh.gpr[reg_sp].lo = static_cast<std::uint32_t>(t->stack + t->stack_size - start_frame_size);
    // When the entry function returns, it jumps to this value.
    fresh.gpr[reg_ra].lo = return_sentinel;
    t->status = S::ready;
    // Wake-ups counted during an earlier run must not cut short the first sleep of this one.
    t->wakeup_count = 0;
    t->started = true;
    kernel_upcalls.ensure_fiber(*t);
    // The caller is not switched away from here; the flag lets the scheduler choose later. The
    // result comes after the reset, so it also survives when a thread starts itself.
    reschedule = true;
    set_result(c, id);
}

// The current thread ends; when it is started again its fiber goes on from here with the new context.
void end_current_thread(bool remove) {
    GuestThread* t = current_thread;
    if (!t)
        return;
    // All changes to the record come before the yield, since control leaves this function there.
    // Clearing active frees the slot for create_thread but keeps the record, so t stays valid.
    forget_waits(*t);
    t->status = S::dormant;
    t->started = false;
    if (remove)
        t->active = false;
    yield_to_scheduler();
}

void change_priority(GuestContext& c) {
    if (GuestThread* t = valid_thread(thread_id_arg(c, 0)))
        t->priority = signed_arg(c, reg_a1);
    reschedule = true;
    set_result(c, 0);
}

// The scheduler's turn-taking among equal priorities does the rotation.
void rotate_ready_queue(GuestContext& c) {
    reschedule = true;
    set_result(c, 0);
}

void get_thread_id(GuestContext& c) {
    set_result(c, current_id_or(static_cast<std::int32_t>(main_thread_id)));
}

void refer_thread_status(GuestContext& c) {
    const GuestThread* t = valid_thread(thread_id_arg(c, static_cast<std::int32_t>(main_thread_id)));
    if (!t) {
        set_result(c, -1);
        return;
    }
    // The current thread is reported as running whatever its record says, as the calls here never
    // store run in it.
    const std::int32_t s = t == current_thread ? run_status : static_cast<std::int32_t>(t->status);
    // A null info address asks for the status alone. Otherwise seven words are written, from +0 to
    // +24, with the priority in both of the last two.
    if (const std::uint32_t info = arg(c, reg_a1)) {
        const std::uint32_t words[] = {static_cast<std::uint32_t>(s),
                                       t->entry,
                                       t->stack,
                                       t->stack_size,
                                       t->gp,
                                       static_cast<std::uint32_t>(t->priority),
                                       static_cast<std::uint32_t>(t->priority)};
        for (std::uint32_t i = 0; i < std::size(words); ++i)
            write_guest_u32(info + 4 * i, words[i]);
    }
    set_result(c, s);
}

void sleep_thread(GuestContext& c) {
    GuestThread* t = current_thread;
    // The result is set before the yield, so it is already in the thread's registers when it goes
    // on after a wake-up.
    set_result(c, current_id_or(0));
    if (!t)
        return;
    // A wake-up that came early is used up instead of sleeping: after two early wake-ups, two
    // sleeps return at once and the third one waits.
    if (t->wakeup_count > 0) {
        --t->wakeup_count;
        return;
    }
    t->status = S::wait;
    t->sleeping = true;
    yield_to_scheduler();
}

void wakeup_thread(GuestContext& c) {
    const std::int32_t id = signed_arg(c, reg_a0);
    GuestThread* t = valid_thread(id);
    if (!t) {
        set_result(c, -1);
        return;
    }
    // Both conditions are needed: a thread waiting for a semaphore also has status wait, but its
    // sleeping flag is false. Its wake-up is counted and leaves the semaphore wait alone.
    if (t->status == S::wait && t->sleeping) {
        t->sleeping = false;
        t->status = S::ready;
        reschedule = true;
    } else {
        // The sum is made unsigned because signed overflow is undefined in C++.
        t->wakeup_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(t->wakeup_count) + 1);
    }
    set_result(c, id);
}

void suspend_thread(GuestContext& c) {
    // Set first, because a thread that suspends itself leaves through the yield below.
    set_result(c, 0);
    if (GuestThread* t = valid_thread(signed_arg(c, reg_a0))) {
        t->status = S::suspend;
        if (t == current_thread)
            yield_to_scheduler();
    }
}

// A thread suspended before it was ever started goes back to waiting for its start.
void resume_thread(GuestContext& c) {
    if (GuestThread* t = valid_thread(signed_arg(c, reg_a0))) {
        if (t->status == S::suspend)
            t->status = t->started ? S::ready : S::dormant;
        reschedule = true;
    }
    set_result(c, 0);
}

void setup_thread(GuestContext& c) {
    const std::uint32_t gp = arg(c, reg_a0);
    const std::uint32_t size = arg(c, reg_a2);
    // A stack argument of FFFFFFFF puts the stack at the very end of RAM: with size 10000 (hex) it
    // starts 10000 below ee_ram_size, and the result, the stack's top, is ee_ram_size itself.
    const std::uint32_t stack = arg(c, reg_a1) == stack_at_end_of_ram ? ee_ram_size - size : arg(c, reg_a1);
    if (guest_threads.size() > main_thread_id) {
        GuestThread& main = *guest_threads[main_thread_id];
        main.stack = stack;
        main.stack_size = size;
        main.gp = gp;
    }
    log_line("kernel: main thread set up (stack %08X + %X, gp %08X)", stack, size, gp);
    set_result(c, stack + size);
}

// The i-prefixed calls share the functions of their plain forms. The two exit calls differ only in
// whether the slot is freed.
constexpr KernelCall calls[] = {
    {32, "CreateThread", create_thread},
    {33, "DeleteThread", delete_thread},
    {34, "StartThread", start_thread},
    {35, "ExitThread", [](GuestContext&) { end_current_thread(false); }},
    {36, "ExitDeleteThread", [](GuestContext&) { end_current_thread(true); }},
    {41, "ChangeThreadPriority", change_priority},
    {42, "iChangeThreadPriority", change_priority},
    {43, "RotateThreadReadyQueue", rotate_ready_queue},
    {44, "iRotateThreadReadyQueue", rotate_ready_queue},
    {47, "GetThreadId", get_thread_id},
    {48, "ReferThreadStatus", refer_thread_status},
    {49, "iReferThreadStatus", refer_thread_status},
    {50, "SleepThread", sleep_thread},
    {51, "WakeupThread", wakeup_thread},
    {52, "iWakeupThread", wakeup_thread},
    {55, "SuspendThread", suspend_thread},
    {56, "iSuspendThread", suspend_thread},
    {57, "ResumeThread", resume_thread},
    {58, "iResumeThread", resume_thread},
    {60, "SetupThread", setup_thread},
};

} // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const KernelCall> thread_calls() {
    return calls;
}

} // namespace qor
