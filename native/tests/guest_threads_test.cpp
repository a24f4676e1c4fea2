/*
 * Runs small packaged guest functions under the real scheduler and checks which thread it picks,
 * what a switch preserves and how a run ends. A worker's code leads to a hooked address, where the
 * hook runner set by the test takes over: it inspects the current thread, points pc back at the
 * worker, and yields or stops the run. Threads live in the global guest_threads, which must be
 * filled after SetUp has reset the run and before run_scheduler is called. The last test needs no
 * scheduler and switches between two bare contexts.
 */
#include "native/core/guest_threads.h"

#include "common/abi/game.h"
#include "common/error.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/run/runtime.h"
#include "native/run/scheduler.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <cstring>

namespace {

using namespace qor;
using qor::testing::TestFunction;

constexpr std::uint32_t worker_a = 0x00110000; // counts in v0, then calls hook 0
constexpr std::uint32_t worker_b = 0x00120000; // counts in v0, then calls hook 1
constexpr std::uint32_t returns = 0x00130000;  // returns to the sentinel at once
constexpr std::uint32_t spinner = 0x00140000;  // comes back to itself
constexpr std::uint32_t faulting = 0x00150000; // calls hook 2, which throws

// Slot 0 is filled with an inactive placeholder first, so that a thread's id equals its index and
// the first thread added is 1. The returned reference stays valid while more threads are added,
// because the vector holds pointers; it ends when TearDown clears the vector.
GuestThread& add_thread(std::int32_t priority, GuestThreadStatus status, std::uint32_t pc = spinner) {
    if (guest_threads.empty())
        guest_threads.push_back(std::make_unique<GuestThread>());
    auto t = std::make_unique<GuestThread>();
    t->id = static_cast<std::int32_t>(guest_threads.size());
    t->active = true;
    t->status = status;
    t->priority = priority;
    t->context.pc = pc;
    // A return from the thread's entry function lands on the sentinel, which is how the scheduler
    // learns that the thread has ended.
    t->context.gpr[reg_ra].lo = return_sentinel;
    ensure_fiber(*t);
    guest_threads.push_back(std::move(t));
    return *guest_threads.back();
}

class Threads : public ::testing::Test {
protected:
    // The package is built and loaded once for the suite; the tests share the table, and SetUp
    // resets the run around it.
    static void SetUpTestSuite() {
        qor::testing::TestPackage package;
        package.functions = {
            {.address = worker_a, .next_pc = hooked_functions[0], .count_in_v0 = true},
            {.address = worker_b, .next_pc = hooked_functions[1], .count_in_v0 = true},
            {.address = returns, .next_pc = return_sentinel},
            {.address = spinner, .next_pc = spinner},
            {.address = faulting, .next_pc = hooked_functions[2]},
        };
        table =
            qor::testing::load_test_package(package, qor::testing::fresh_folder("threads") / "qorcode.so");
    }
    void SetUp() override { qor::testing::reset_run(table); }
    void TearDown() override { guest_threads.clear(); }
    static inline const QorCodeTable* table = nullptr;
};

TEST_F(Threads, ChoiceTakesTheReadyThreadWithTheLowestPriorityNumber) {
    using S = GuestThreadStatus;
    add_thread(5, S::ready);   // 1
    add_thread(3, S::ready);   // 2
    add_thread(1, S::wait);    // 3
    add_thread(3, S::ready);   // 4: as good as 2, but 2 comes first before any choice was made
    add_thread(1, S::dormant); // 5
    GuestThread& suspended = add_thread(0, S::suspend); // 6
    // Threads 3 and 5 have a better number than 2 but are waiting and dormant, so priority counts
    // only among ready threads.
    EXPECT_EQ(choose_thread()->id, 2);
    suspended.status = S::ready;
    EXPECT_EQ(choose_thread()->id, 6);
    suspended.active = false; // a deleted thread is never chosen
    EXPECT_EQ(choose_thread()->id, 2);
    for (auto& t : guest_threads)
        if (t->status == S::ready)
            t->status = S::wait;
    EXPECT_EQ(choose_thread(), nullptr);
}

TEST_F(Threads, EqualThreadsTakeTurnsInTheLoop) {
    // Each slice of a spinner is one dispatch; stop after six slices and read the order.
    static std::vector<int> order;
    // The list is static so that the hook, a lambda without captures, can reach it; it therefore
    // keeps its contents if the test is repeated in one process.
    order.clear();
    add_thread(3, GuestThreadStatus::ready, worker_a);
    add_thread(3, GuestThreadStatus::ready, worker_b);
    add_thread(2, GuestThreadStatus::wait, worker_a); // waits: never runs
    qor::testing::set_hook_runner([](GuestContext& c) {
        order.push_back(current_thread->id);
        // At the hook pc is the hooked address. Without this line the thread would not go back
        // through its worker after the yield.
        c.pc = current_thread->id == 1 ? worker_a : worker_b;
        if (order.size() == 6)
            stop_run("enough");
        yield_to_scheduler();
    });
    run_scheduler();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(stop_reason(), "enough");
}

TEST_F(Threads, SwitchingKeepsEachThreadsRegistersAndFloatingPointMode) {
    // Indexed by thread id; entry 0 belongs to the placeholder and is unused.
    static unsigned mode_of[3];
    static unsigned mismatches;
    static unsigned hooks;
    // In MXCSR 0x1F80 masks all exceptions; 0xE040 adds flush to zero, denormals as zero and
    // rounding toward zero. The two threads differ in rounding, so a mode carried over from one to
    // the other shows.
    mode_of[1] = 0x1F80 | 0xE040; // the runtime's mode
    mode_of[2] = 0x1F80 | 0x2000; // round down
    mismatches = hooks = 0;
    GuestThread& a = add_thread(1, GuestThreadStatus::ready, worker_a);
    GuestThread& b = add_thread(1, GuestThreadStatus::ready, worker_b);
    a.context.gpr[reg_s0].lo = 0x1111;
    b.context.gpr[reg_s0].lo = 0x2222;
    qor::testing::set_hook_runner([](GuestContext& c) {
        const int id = current_thread->id;
        // The worker counts its runs in v0, so 1 marks a thread's first visit. Later visits
        // compare the whole register, sticky exception flags included.
        if (c.gpr[reg_v0].lo == 1)
            _mm_setcsr(mode_of[id]); // the first visit sets the thread's own mode
        else if (_mm_getcsr() != mode_of[id])
            ++mismatches;
        if (c.gpr[reg_s0].lo != (id == 1 ? 0x1111u : 0x2222u))
            ++mismatches;
        c.pc = id == 1 ? worker_a : worker_b;
        if (++hooks == 200)
            stop_run("enough");
        yield_to_scheduler(); // as a blocking kernel call does
    });
    // The threads change the mode on their own fibers; the scheduler's caller must get its own
    // back.
    const unsigned scheduler_mode = _mm_getcsr();
    run_scheduler();
    EXPECT_EQ(_mm_getcsr(), scheduler_mode);
    EXPECT_EQ(mismatches, 0u);
    // 200 hook calls shared in turn by two equal threads make 100 for each.
    EXPECT_EQ(a.context.gpr[reg_v0].lo, 100u);
    EXPECT_EQ(b.context.gpr[reg_v0].lo, 100u);
    EXPECT_EQ(a.status, GuestThreadStatus::ready);
}

// The exception starts on the guest's fiber but has to reach run_guarded on the caller's stack,
// which turns it into the error line and exit code 3.
TEST_F(Threads, ExceptionOnAGuestFiberEndsTheRunWithAnError) {
    add_thread(1, GuestThreadStatus::ready, faulting);
    qor::testing::set_hook_runner([](GuestContext& c) { fail("a hook failed at {:08X}", c.pc); });
    ::testing::internal::CaptureStdout();
    const int code = run_guarded([] {
        run_scheduler();
        return 0;
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "error: a hook failed at 00285B48\n");
    EXPECT_EQ(code, 3);
}

TEST_F(Threads, ThreadWhoseEntryReturnsBecomesDormant) {
    GuestThread& done = add_thread(1, GuestThreadStatus::ready, returns);
    GuestThread& other = add_thread(2, GuestThreadStatus::ready, returns);
    run_scheduler();
    EXPECT_EQ(done.status, GuestThreadStatus::dormant);
    EXPECT_EQ(other.status, GuestThreadStatus::dormant);
    EXPECT_EQ(stop_reason(), "every game thread has ended");
    // Started anew, the same fiber runs from the new pc.
    qor::testing::reset_log_state();
    // A dormant thread is not chosen, so the status has to be set as well as the pc.
    done.status = GuestThreadStatus::ready;
    done.context.pc = returns;
    run_scheduler();
    EXPECT_EQ(stop_reason(), "every game thread has ended");
    // Two runs of the first thread and one of the second.
    EXPECT_EQ(entry_counts()[returns], 3u);
}

// The placeholder does not count as a thread that could still run, so the run ends at once instead
// of waiting.
TEST_F(Threads, RunEndsWhenOnlyTheUnusedSlotIsLeft) {
    guest_threads.push_back(std::make_unique<GuestThread>());
    run_scheduler();
    EXPECT_EQ(stop_reason(), "every game thread has ended");
}

TEST_F(Threads, RealTimeLimitStopsARunThatWaits) {
    // Nothing ever wakes this thread, so only the time limit can end the run. The message prints
    // 0.05 without decimals, hence "0 s".
    add_thread(1, GuestThreadStatus::wait);
    run_seconds = 0.05;
    run_scheduler();
    EXPECT_EQ(stop_reason(), "time limit of the run (0 s) reached");
}

TEST(GuestContext, ResetAndTheSharedVectorUnit) {
    GuestContext a, b;
    // Filled with a nonzero pattern so that a field the reset misses fails the comparison;
    // reserved_4 is the one field that is 1 after a reset.
    std::memset(&a, 0x5A, sizeof a);
    reset_context(a);
    GuestContext zero{};
    zero.reserved_4 = 1;
    EXPECT_EQ(std::memcmp(&a, &zero, sizeof a), 0);

    reset_context(b);
    // No context is current yet, so the first switch has none to take VU0 state from.
    current_context = nullptr;
    switch_context(a);
    a.vf[7][2] = 2.5f; // VU0 state, shared by every context
    a.vi[3] = 9;
    a.xgkick_address = 0x40; // VU1 state behind the block: not shared
    a.gpr[reg_v0].lo = 1;
    switch_context(b);
    EXPECT_EQ(b.vf[7][2], 2.5f);
    EXPECT_EQ(b.vi[3], 9u);
    EXPECT_EQ(b.xgkick_address, 0u);
    EXPECT_EQ(b.gpr[reg_v0].lo, 0u);
    EXPECT_EQ(current_context, &b);
    b.vi[3] = 4;
    // Had this switch copied from a, the 9 there would have replaced the 4 just written.
    switch_context(b); // the same context: nothing is copied
    switch_context(a);
    EXPECT_EQ(a.vi[3], 4u);
    // Both contexts are locals of this test, and the global pointer must not outlive them.
    current_context = nullptr;
}

} // namespace
