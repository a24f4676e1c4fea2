// The kernel's thread and semaphore calls: direct calls on prepared threads, and threads whose
// fibers run scripts of kernel calls under the scheduler, for the calls that block.
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/core/interrupts.h"
#include "native/kernel/semaphores.h"
#include "native/run/scheduler.h"
#include "native/tests/kernel_calls.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qor;
using S = GuestThreadStatus;
using qor::testing::put_words;
using qor::testing::syscall;

// The tests also make some calls by a negative number, which is the named number plus one,
// negated: -42 stands beside change_priority (41), -58 beside resume_thread (57), -72 beside
// refer_sema_status (71). Both forms are expected to act alike.
constexpr std::int32_t create_thread = 32, delete_thread = 33, start_thread = 34, exit_thread = 35,
                       exit_delete_thread = 36, change_priority = 41, rotate_queue = 43, get_thread_id = 47,
                       refer_thread_status = 48, sleep_thread = 50, wakeup_thread = 51, suspend_thread = 55,
                       resume_thread = 57, create_sema = 64, delete_sema = 65, signal_sema = 66,
                       wait_sema = 68, poll_sema = 69, refer_sema_status = 71;

constexpr std::uint32_t params = 0x00200000; // parameter blocks
constexpr std::uint32_t info = 0x00200100;   // status records the kernel writes

// Ties a body to the thread it runs as. The fiber holds this object's address for as long as it
// lives, so a Script must not move once its fiber exists.
struct Script {
    GuestThread* thread;
    std::function<void(GuestContext&)> body;
};

// A scripted thread's fiber: the body's calls run on the thread's own context, as its code would
// make them; the script's end is the end of the thread.
void run_script(void* p) {
    auto& s = *static_cast<Script*>(p);
    for (;;) {
        s.body(s.thread->context);
        // The thread is marked dormant before control goes back to the scheduler. If the fiber is
        // switched to again later, it continues after the switch and the loop runs the body from
        // the top.
        s.thread->status = S::dormant;
        scheduler_fiber->switch_to();
    }
}

class KernelThreads : public ::testing::Test {
protected:
    // Slot 0 is filled with an unused entry, so that an id is the index into guest_threads and the
    // first thread a test adds gets id 1.
    void SetUp() override {
        qor::testing::reset_run(nullptr);
        guest_threads.push_back(std::make_unique<GuestThread>());
        reset_context(c);
    }
    // current_thread points into guest_threads, so it is cleared first. The threads go before the
    // scripts because their fibers hold raw pointers to them. By now the test's locals are gone,
    // and the bodies captured them by reference, so no script may run any more.
    void TearDown() override {
        current_thread = nullptr;
        guest_threads.clear();
        scripts.clear();
    }

    // Puts a thread straight into the table without a kernel call, for tests that need a given
    // state. The entry is owned through a pointer, so the returned reference stays valid while the
    // table grows. A thread made in any state but dormant counts as started, which decides what a
    // resume turns it into.
    GuestThread& add_thread(std::int32_t priority, S status = S::ready) {
        auto t = std::make_unique<GuestThread>();
        t->id = static_cast<std::int32_t>(guest_threads.size());
        t->active = true;
        t->status = status;
        t->started = status != S::dormant;
        t->priority = priority;
        guest_threads.push_back(std::move(t));
        return *guest_threads.back();
    }
    // The thread begins ready, with its fiber already made, so no start_thread call is needed
    // before run(). Ids follow the order of these calls, and some scripts name each other by those
    // literal ids.
    GuestThread& scripted(std::int32_t priority, std::function<void(GuestContext&)> body) {
        GuestThread& t = add_thread(priority);
        scripts.push_back(std::make_unique<Script>(Script{&t, std::move(body)}));
        t.fiber = host::Fiber::create(0x40000, run_script, scripts.back().get());
        return t;
    }
    // Returns the new id, or -1 when creation fails. The block is written over the first three
    // words at params, so a thread parameter block placed there earlier has to be written again
    // before it is used.
    std::int32_t new_semaphore(std::uint32_t initial, std::uint32_t max = 10) {
        put_words(params, {0, max, initial});
        return static_cast<std::int32_t>(syscall(c, create_sema, params));
    }
    // Renders a state as text for comparison, such as "WAIT for 1" or "WAIT sleeping". The table
    // is indexed by the numeric status, 1, 2, 4 or 8; dormant is 16, past its end, and is handled
    // apart. A negative semaphore field means the thread waits for none.
    std::string status_of(const GuestThread& t) {
        static const char* names[] = {"", "RUN", "READY", "", "WAIT", "", "", "", "SUSPEND"};
        const int s = static_cast<int>(t.status);
        std::string text = s == 16 ? "DORMANT" : names[s];
        if (t.sleeping)
            text += " sleeping";
        if (t.semaphore >= 0)
            text += " for " + std::to_string(t.semaphore);
        return text;
    }
    // Returns only when the scheduler stops, and the reason is checked: the scripts of a test must
    // all reach their end or exit, with none left blocked.
    void run() {
        run_scheduler();
        EXPECT_EQ(stop_reason(), "every game thread has ended");
    }

    GuestContext c; // the caller of direct calls
    std::vector<std::unique_ptr<Script>> scripts;
    // What the scripts did, in the order they did it. Fibers take turns and do not run in
    // parallel, so the order is repeatable and needs no lock.
    std::vector<std::string> trace;
};

TEST_F(KernelThreads, CreationReusesTheLowestFreeSlotAndStartGivesAFreshContext) {
    add_thread(1); // the main thread
    // Words 1 to 5 become the entry, stack, stack size, gp and priority, as the checks on thread 3
    // show.
    put_words(params, {0, 0x00104000, 0x00300000, 0x1000, 0x00280000, 7});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(syscall(c, create_thread, params), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "kernel: thread 2 created (entry 00104000, priority 7)\n");
    EXPECT_EQ(syscall(c, create_thread, params), 3);
    GuestThread& t = *guest_threads[3];
    EXPECT_TRUE(t.active);
    EXPECT_EQ(t.status, S::dormant);
    EXPECT_EQ(t.entry, 0x00104000u);
    EXPECT_EQ(t.stack, 0x00300000u);
    EXPECT_EQ(t.stack_size, 0x1000u);
    EXPECT_EQ(t.gp, 0x00280000u);
    EXPECT_EQ(t.priority, 7);
    EXPECT_EQ(syscall(c, delete_thread, 2), 0);
    EXPECT_FALSE(guest_threads[2]->active);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(syscall(c, create_thread, params), 2) << "the lowest free slot";
    ::testing::internal::GetCapturedStdout();

    // Stale values are planted in a register and in the wakeup count. Without them the checks for
    // 0 after the start would also pass on a context that had never been reset.
    t.context.gpr[8].lo = 5;
    t.wakeup_count = 3;
    EXPECT_EQ(syscall(c, start_thread, 3, 0xFFFFFFFF), 3);
    EXPECT_EQ(t.status, S::ready);
    EXPECT_TRUE(reschedule);
    EXPECT_NE(t.fiber, nullptr);
    EXPECT_EQ(t.wakeup_count, 0);
    EXPECT_EQ(t.context.pc, 0x00104000u);
    EXPECT_EQ(t.context.reserved_4, 1u);
    EXPECT_EQ(t.context.gpr[8].lo, 0u);
    EXPECT_EQ(t.context.gpr[reg_a0].lo, 0xFFFFFFFFu) << "zero-extended";
    EXPECT_EQ(t.context.gpr[reg_gp].lo, 0x00280000u);
    // The stack pointer starts 0x20 below the top of the stack: 0x00300000 + 0x1000 - 0x20 =
    // 0x00300FE0.
    EXPECT_EQ(t.context.gpr[reg_sp].lo, 0x00300FE0u);
    EXPECT_EQ(t.context.gpr[reg_ra].lo, return_sentinel);

    reschedule = false;
    syscall(c, delete_thread, 2);
    // Id 0 is the unused slot, 2 was just deleted, 4 is one past the end of the table, and the
    // last is -1 as a word. Starting any of them fails with -1, while deleting them gives 0, the
    // same as a successful delete.
    for (std::uint32_t invalid : {0u, 2u, 4u, 99u, 0xFFFFFFFFu}) {
        EXPECT_EQ(syscall(c, start_thread, invalid), -1) << invalid;
        EXPECT_EQ(syscall(c, delete_thread, invalid), 0) << invalid;
    }
    EXPECT_FALSE(reschedule);
    EXPECT_EQ(guest_threads.size(), 4u);
    EXPECT_EQ(guest_threads[2]->status, S::dormant);

    // A parameter block at the end of RAM: the words beyond it read as 0.
    put_words(0x01FFFFF8, {0, 0x00104400});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(syscall(c, create_thread, 0x01FFFFF8), 2);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(guest_threads[2]->entry, 0x00104400u);
    // Slot 2 last held a thread with its stack at 0x00300000, so the 0 also shows that nothing of
    // the former thread remains.
    EXPECT_EQ(guest_threads[2]->stack, 0u);
}

// The guest cannot grow the host's tables without limit: creation fails once the kernel's are full, and
// a freed slot is handed out again.
TEST_F(KernelThreads, CreationFailsWhenTheKernelsTablesAreFull) {
    add_thread(1);
    put_words(params, {0, 0x00104000, 0x00300000, 0x1000, 0x00280000, 7});
    ::testing::internal::CaptureStdout();
    // The unused slot 0 counts towards the limit and the main thread has id 1, so the last id that
    // can be created is kernel_thread_limit - 1. The assertion stops the loop at the first wrong
    // id.
    for (std::size_t id = 2; id < kernel_thread_limit; ++id)
        ASSERT_EQ(syscall(c, create_thread, params), id);
    EXPECT_EQ(syscall(c, create_thread, params), -1);
    EXPECT_EQ(syscall(c, delete_thread, 9), 0);
    EXPECT_EQ(syscall(c, create_thread, params), 9);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(guest_threads.size(), kernel_thread_limit);

    // Semaphore ids start at 1 as well, and here too the table's size includes entry 0: it holds
    // one semaphore fewer than the limit.
    for (std::size_t id = 1; id < kernel_semaphore_limit; ++id)
        ASSERT_EQ(new_semaphore(0), static_cast<std::int32_t>(id));
    EXPECT_EQ(new_semaphore(0), -1);
    EXPECT_EQ(semaphores.size(), kernel_semaphore_limit);
    syscall(c, delete_sema, 5);
    EXPECT_EQ(new_semaphore(0), 5);
}

TEST_F(KernelThreads, IdsAndStatusRecords) {
    GuestThread& main = add_thread(1);
    main.entry = 0x00100000;
    GuestThread& other = add_thread(9, S::dormant);
    other.entry = 0x00104000;
    other.stack = 0x00300000;
    other.stack_size = 0x1000;
    other.gp = 0x00280000;
    EXPECT_EQ(syscall(c, get_thread_id), 1) << "no current thread";
    EXPECT_EQ(syscall(c, refer_thread_status), 2) << "id 0 without a current thread names the main thread";

    // The status is returned as well as written to the record; 16 is dormant.
    EXPECT_EQ(syscall(c, refer_thread_status, 2, info), 16);
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < 8; ++i)
        words.push_back(read_guest_u32(info + 4 * i));
    // The record holds the status, entry, stack, stack size, gp, the priority twice, and a 0.
    EXPECT_EQ(words, (std::vector<std::uint32_t>{16, 0x00104000, 0x00300000, 0x1000, 0x00280000, 9, 9, 0}));

    current_thread = &other;
    other.status = S::run;
    EXPECT_EQ(syscall(c, get_thread_id), 2);
    // With a current thread, id 0 names that one: thread 2, now running, hence 1 and not the main
    // thread's 2.
    EXPECT_EQ(syscall(c, refer_thread_status, 0, info), 1);
    EXPECT_EQ(read_guest_u32(info), 1u);
    EXPECT_EQ(syscall(c, refer_thread_status, 1), 2);

    // The marker shows that a failed call leaves the record's first word alone.
    put_words(info, {0xEEEE});
    for (std::uint32_t invalid : {3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(syscall(c, refer_thread_status, invalid, info), -1);
        EXPECT_EQ(read_guest_u32(info), 0xEEEEu);
    }
    // Only the words at 0x01FFFFF0, F4, F8 and FC lie inside RAM. Those are written, the other
    // four are dropped, and the call still returns the status.
    EXPECT_EQ(syscall(c, refer_thread_status, 2, 0x01FFFFF0), 1) << "a record that runs past the end of RAM";
    EXPECT_EQ(read_guest_u32(0x01FFFFFC), 0x1000u) << "the stack size, the last word that fits";
}

TEST_F(KernelThreads, PriorityChangesTakeEffectAtTheNextChoice) {
    GuestThread& first = add_thread(5);
    add_thread(5);
    GuestThread& third = add_thread(5);
    // Among equal priorities the first in the table is chosen. A lower number is more urgent, so
    // thread 3 overtakes the others once it has priority 2.
    EXPECT_EQ(choose_thread(), &first);
    EXPECT_EQ(syscall(c, change_priority, 3, 2), 0);
    EXPECT_EQ(third.priority, 2);
    EXPECT_TRUE(reschedule);
    EXPECT_EQ(choose_thread(), &third);

    current_thread = &first; // id 0 names the current thread
    EXPECT_EQ(syscall(c, -42, 0, 1), 0);
    EXPECT_EQ(first.priority, 1);
    EXPECT_EQ(choose_thread(), &first);

    reschedule = false;
    // An unknown id is not reported: the call returns 0 and asks for a reschedule as if it had
    // worked, but the choice of thread stays the same.
    EXPECT_EQ(syscall(c, change_priority, 7, 0), 0) << "an invalid id";
    EXPECT_TRUE(reschedule);
    EXPECT_EQ(choose_thread(), &first);
    reschedule = false;
    EXPECT_EQ(syscall(c, rotate_queue, 5), 0);
    EXPECT_TRUE(reschedule);
    reschedule = false;
    EXPECT_EQ(syscall(c, -44), 0);
    EXPECT_TRUE(reschedule);
}

TEST_F(KernelThreads, WakeupsThatArriveEarlyAreKept) {
    GuestThread& t = add_thread(1);
    // The thread is not asleep, so the wakeup is counted. The next sleep_thread uses it up and
    // returns the thread's id without blocking.
    EXPECT_EQ(syscall(c, wakeup_thread, 1), 1);
    EXPECT_EQ(t.wakeup_count, 1);
    current_thread = &t;
    EXPECT_EQ(syscall(c, sleep_thread), 1) << "returns at once";
    EXPECT_EQ(t.wakeup_count, 0);
    EXPECT_EQ(t.status, S::ready);
    current_thread = nullptr;
    EXPECT_EQ(syscall(c, sleep_thread), 0) << "no current thread";

    t.status = S::wait;
    t.sleeping = true;
    EXPECT_EQ(syscall(c, -52, 1), 1);
    EXPECT_EQ(status_of(t), "READY");
    EXPECT_TRUE(reschedule);

    t.status = S::wait; // waiting for a semaphore, not sleeping
    t.semaphore = 1;
    EXPECT_EQ(syscall(c, wakeup_thread, 1), 1);
    EXPECT_EQ(status_of(t), "WAIT for 1");
    // The count was 0 before the sleeping thread was woken, so 1 here means that only this latest
    // wakeup was stored and the one that ended the sleep was not.
    EXPECT_EQ(t.wakeup_count, 1);
    EXPECT_EQ(syscall(c, wakeup_thread, 2), -1);
    // Wakeup refuses id 0, whereas refer_thread_status, also without a current thread, takes it as
    // the main thread.
    EXPECT_EQ(syscall(c, wakeup_thread, 0), -1);
}

TEST_F(KernelThreads, ResumingANeverStartedThreadLeavesItDormant) {
    add_thread(1);
    put_words(params, {0, 0x00104000, 0x00300000, 0x1000, 0x00280000, 3});
    ::testing::internal::CaptureStdout();
    const auto never = static_cast<std::uint32_t>(syscall(c, create_thread, params));
    const auto started = static_cast<std::uint32_t>(syscall(c, create_thread, params));
    ::testing::internal::GetCapturedStdout();
    syscall(c, start_thread, started);
    // Both threads pass through the same suspended state, so the status alone cannot tell resume
    // where to return them. Whether the thread was ever started decides: dormant for the one,
    // ready for the other.
    for (std::uint32_t id : {never, started}) {
        EXPECT_EQ(syscall(c, suspend_thread, id), 0);
        EXPECT_EQ(guest_threads[id]->status, S::suspend);
        reschedule = false;
        EXPECT_EQ(syscall(c, -58, id), 0);
        EXPECT_TRUE(reschedule);
    }
    EXPECT_EQ(guest_threads[never]->status, S::dormant);
    EXPECT_EQ(guest_threads[started]->status, S::ready);
    EXPECT_EQ(syscall(c, resume_thread, started), 0) << "a thread that is not suspended";
    EXPECT_EQ(guest_threads[started]->status, S::ready);

    // A created thread recreated in a slot whose thread had been started counts as never started.
    syscall(c, delete_thread, started);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(c, create_thread, params)), started);
    ::testing::internal::GetCapturedStdout();
    // Had the slot kept the mark of its former thread, this suspend and resume would make a thread
    // ready that nobody has started.
    syscall(c, -56, started);
    syscall(c, resume_thread, started);
    EXPECT_EQ(guest_threads[started]->status, S::dormant);

    reschedule = false;
    // Id 9 is outside the table. Both calls still return 0, so the untouched reschedule flag is
    // what shows that nothing happened.
    EXPECT_EQ(syscall(c, suspend_thread, 9), 0);
    EXPECT_EQ(syscall(c, resume_thread, 9), 0);
    EXPECT_FALSE(reschedule);
}

TEST_F(KernelThreads, ExitWithoutACurrentThreadDoesNothing) {
    GuestThread& t = add_thread(1);
    // syscall hands back v0 after the call. The marker coming back shows that the exit calls left
    // the register alone.
    c.gpr[reg_v0].lo = 0x5555;
    EXPECT_EQ(syscall(c, exit_thread), 0x5555);
    EXPECT_EQ(syscall(c, exit_delete_thread), 0x5555);
    EXPECT_EQ(t.status, S::ready);
    EXPECT_TRUE(t.active);
}

TEST_F(KernelThreads, SemaphoreCountsAndIds) {
    EXPECT_EQ(new_semaphore(2, 5), 1);
    EXPECT_EQ(new_semaphore(0), 2);
    EXPECT_EQ(new_semaphore(0), 3);
    EXPECT_EQ(syscall(c, poll_sema, 1), 1);
    EXPECT_EQ(syscall(c, -70, 1), 1);
    EXPECT_EQ(syscall(c, poll_sema, 1), -1) << "count 0";
    // Two polls took the count from 2 to 0 and the third failed. Three signals now bring it to 3
    // and the wait takes one, which leaves the 2 read from the record below.
    EXPECT_EQ(syscall(c, signal_sema, 1), 1);
    EXPECT_EQ(syscall(c, -67, 1), 1);
    EXPECT_EQ(syscall(c, signal_sema, 1), 1);
    EXPECT_EQ(syscall(c, wait_sema, 1), 1) << "a count to take: no wait";
    put_words(info, {0, 0, 0xEEEE, 0});
    EXPECT_EQ(syscall(c, refer_sema_status, 1, info), 0);
    EXPECT_EQ(read_guest_u32(info), 2u);
    EXPECT_EQ(read_guest_u32(info + 4), 5u) << "max is kept, not enforced";
    // The kernel leaves this word of the record unwritten, so the marker is still there.
    EXPECT_EQ(read_guest_u32(info + 8), 0xEEEEu);
    EXPECT_EQ(read_guest_u32(info + 12), 0u);
    EXPECT_EQ(syscall(c, -72, 2, info), 0);
    EXPECT_EQ(read_guest_u32(info), 0u);

    EXPECT_EQ(syscall(c, delete_sema, 1), 1);
    EXPECT_EQ(syscall(c, delete_sema, 2), 2);
    // Freed semaphore ids are reused from the highest down, unlike thread slots, which are reused
    // from the lowest up. With no id free the table grows, which gives 4.
    EXPECT_EQ(new_semaphore(0), 2) << "the highest free id";
    EXPECT_EQ(new_semaphore(0), 1);
    EXPECT_EQ(new_semaphore(0), 4);
    syscall(c, delete_sema, 3);
    for (std::uint32_t invalid : {0u, 3u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(syscall(c, signal_sema, invalid), -1) << invalid;
        EXPECT_EQ(syscall(c, wait_sema, invalid), -1) << invalid;
        EXPECT_EQ(syscall(c, poll_sema, invalid), -1) << invalid;
        EXPECT_EQ(syscall(c, refer_sema_status, invalid, info), -1) << invalid;
        // Deleting returns the id it was given, valid or not, so the result cannot be used to
        // detect a failure.
        EXPECT_EQ(syscall(c, delete_sema, invalid), static_cast<std::int32_t>(invalid)) << invalid;
    }
}

TEST_F(KernelThreads, WaitingFromAHandlerIsIgnored) {
    const std::int32_t s = new_semaphore(0);
    add_thread(1);
    in_handler = true;
    ::testing::internal::CaptureStdout();
    // The count is 0, so an ordinary thread would block here. In a handler the call returns the id
    // at once, queues nobody and takes no count; the message is logged for the first call only.
    EXPECT_EQ(syscall(c, wait_sema, s), s);
    EXPECT_EQ(syscall(c, wait_sema, s), s);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "kernel: WaitSema from a handler ignored\n");
    EXPECT_TRUE(semaphores[1].waiters.empty());
    EXPECT_EQ(semaphores[1].count, 0);
    in_handler = false;
}

TEST_F(KernelThreads, DeletingASemaphoreWakesEveryWaiter) {
    const std::int32_t s = new_semaphore(0);
    GuestThread& a = add_thread(1, S::wait);
    GuestThread& b = add_thread(1, S::wait);
    a.semaphore = b.semaphore = s;
    // The waits are set up by hand because these threads have no fibers to block in. Status,
    // semaphore field and queue have to agree. The queue is served from the front, so the signal
    // goes to thread 2, which is b.
    semaphores[1].waiters = {2, 1};
    EXPECT_EQ(syscall(c, signal_sema, s), s);
    EXPECT_EQ(status_of(b), "READY");
    EXPECT_EQ(status_of(a), "WAIT for 1");
    EXPECT_EQ(semaphores[1].count, 0) << "the signal went to the waiter";
    // The first wake cleared b's semaphore field and it is not set again, so b is tied to the
    // semaphore by its queue entry alone, and deleting must still wake it.
    semaphores[1].waiters.push_back(2);
    b.status = S::wait;
    reschedule = false;
    EXPECT_EQ(syscall(c, delete_sema, s), s);
    EXPECT_EQ(status_of(a), "READY");
    EXPECT_EQ(status_of(b), "READY");
    EXPECT_TRUE(reschedule);
    EXPECT_FALSE(semaphores[1].active);
    EXPECT_EQ(syscall(c, signal_sema, s), -1);
}

TEST_F(KernelThreads, WaitersAreWokenFirstComeFirstServed) {
    const std::int32_t s = new_semaphore(0);
    // Priorities make them wait in the order C, A, B.
    GuestThread& a = scripted(
        2, [&](GuestContext& x) { trace.push_back("A got " + std::to_string(syscall(x, wait_sema, s))); });
    GuestThread& b = scripted(
        3, [&](GuestContext& x) { trace.push_back("B got " + std::to_string(syscall(x, wait_sema, s))); });
    GuestThread& cc = scripted(
        1, [&](GuestContext& x) { trace.push_back("C got " + std::to_string(syscall(x, wait_sema, s))); });
    // The least urgent thread runs once the other three are blocked. A signal makes a waiter ready
    // but does not switch to it, so all four signals are traced before any waiter goes on. The
    // first three each go to a waiter and leave the count at 0; the fourth finds none and raises
    // it to 1.
    scripted(4, [&](GuestContext& x) {
        for (int i = 0; i < 4; ++i) {
            syscall(x, signal_sema, s);
            trace.push_back(status_of(cc) + "/" + status_of(a) + "/" + status_of(b) + " count " +
                            std::to_string(semaphores[1].count));
        }
    });
    run();
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "READY/WAIT for 1/WAIT for 1 count 0",
                         "READY/READY/WAIT for 1 count 0",
                         "READY/READY/READY count 0",
                         "READY/READY/READY count 1",
                         "C got 1",
                         "A got 1",
                         "B got 1",
                     }));
}

TEST_F(KernelThreads, BlockingCallsResumeInsideTheCall) {
    const std::int32_t s = new_semaphore(0);
    const std::int32_t s2 = new_semaphore(0);
    GuestThread* sleeper = nullptr;
    // The call is an argument here, so it has to finish before the line is added: the trace shows
    // when a blocked call returned, not when it was made.
    auto note = [&](const std::string& what, std::int64_t v0) {
        trace.push_back(what + " " + std::to_string(v0));
    };
    // The two threads hand control back and forth. S blocks in turn by sleeping, by suspending
    // itself and by waiting for s; each time W looks at its state, releases it, and then blocks on
    // s2 or ends so that S can run. Each call must go on from the point where it blocked, with its
    // own result: 1, 0 and 1.
    sleeper = &scripted(1, [&](GuestContext& x) {
        note("S slept", syscall(x, sleep_thread));
        syscall(x, signal_sema, s2);
        note("S suspended", syscall(x, suspend_thread, 1));
        syscall(x, signal_sema, s2);
        note("S waited", syscall(x, wait_sema, s));
    });
    GuestThread& w = scripted(2, [&](GuestContext& x) {
        trace.push_back(status_of(*sleeper));
        syscall(x, wakeup_thread, 1);
        syscall(x, wait_sema, s2);
        trace.push_back(status_of(*sleeper));
        syscall(x, resume_thread, 1);
        syscall(x, wait_sema, s2);
        trace.push_back(status_of(*sleeper));
        syscall(x, signal_sema, s);
        trace.push_back("W ends");
        // This call does not return to the script, so the line after it must stay out of the
        // trace.
        syscall(x, exit_delete_thread);
        trace.push_back("never");
    });
    run();
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "WAIT sleeping",
                         "S slept 1",
                         "SUSPEND",
                         "S suspended 0",
                         "WAIT for 1",
                         "W ends",
                         "S waited 1",
                     }));
    EXPECT_FALSE(w.active);
    EXPECT_EQ(w.status, S::dormant);
}

TEST_F(KernelThreads, EndedDeletedAndRestartedThreadsLeaveTheirSemaphores) {
    const std::int32_t s = new_semaphore(0);
    auto waiter = [&](const char* name) {
        // The name is captured by value because the outer lambda's parameter is gone by the time
        // the script runs.
        return [&, name](GuestContext& x) {
            trace.push_back(std::string(name) + " got " + std::to_string(syscall(x, wait_sema, s)));
        };
    };
    // Creation order gives A, B, E and the controlling script the ids 1 to 4, which the calls
    // below use as literals.
    GuestThread& a = scripted(1, [&](GuestContext& x) {
        syscall(x, wait_sema, s);
        trace.push_back("A goes on after a resume");
        syscall(x, wakeup_thread, 4);
        syscall(x, exit_thread);
    });
    GuestThread& b = scripted(1, waiter("B"));
    GuestThread& e = scripted(1, waiter("E"));
    auto waiting = [&] { return "waiters " + std::to_string(semaphores[1].waiters.size()); };
    scripted(2, [&](GuestContext& x) {
        trace.push_back(waiting());
        syscall(x, suspend_thread, 1);
        syscall(x, resume_thread, 1); // A runs on while it is still queued
        // Sleeping lets A run. A wakes this thread, id 4, and then exits, which must take A out of
        // the queue it was still in: 3 waiters become 2.
        syscall(x, sleep_thread);
        trace.push_back(waiting() + " after A ended");
        syscall(x, delete_thread, 2);
        trace.push_back(waiting() + " after B was deleted");
        // The restart resets E's context and takes it out of the queue, but its fiber is still
        // inside the old wait and carries on from there.
        syscall(x, start_thread, 3);
        trace.push_back(waiting() + " after E was restarted");
        // A leftover queue entry would swallow this signal. With the queue empty, the count rises
        // to 1.
        syscall(x, signal_sema, s);
        trace.push_back(status_of(a) + ", count " + std::to_string(semaphores[1].count));
    });
    run();
    EXPECT_EQ(trace,
              (std::vector<std::string>{
                  "waiters 3", "A goes on after a resume", "waiters 2 after A ended",
                  "waiters 1 after B was deleted", "waiters 0 after E was restarted", "DORMANT, count 1",
                  "E got 0", // its call returns into the fresh context of its new start
              }));
    EXPECT_FALSE(b.active);
    EXPECT_EQ(b.semaphore, -1);
    EXPECT_EQ(e.status, S::dormant);
}

} // namespace
