// The game's interrupt and DMA-completion handlers as the refresh tick runs them. The handlers sit at
// hooked addresses, so the test's runner of hooked functions plays each of them and notes what it saw.
#include "native/core/interrupts.h"

#include "common/abi/game.h"
#include "native/base/log.h"
#include "native/core/cop0.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/core/refresh_tick.h"
#include "native/gs/gs.h"
#include "native/hw/ee_callbacks.h"
#include "native/tests/kernel_calls.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

namespace {

using namespace qor;
using qor::testing::syscall;

// Kernel call numbers as add() and enable() pass them to syscall. Causes are registered and
// enabled separately, and a handler runs only once both are done.
constexpr std::int32_t add_intc = 16, remove_intc = 17, add_dmac = 18, enable_intc = 20, enable_dmac = 22;
constexpr std::uint32_t main_gp = 0x00123400;
// Instruction words handed straight to cop0_op: di makes events wait, ei lets the next tick run
// them.
constexpr std::uint32_t ei = 0x42000038, di = 0x42000039;

// A handler that ran, with the registers it started with.
struct Call {
    // a0 holds the cause or DMA channel and a1 the argument given at registration, so {h4, 2,
    // 0xD2} is h4 run for channel 2 with argument 0xD2.
    std::uint32_t handler, a0, a1;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << std::hex << "{" << c.handler << ", " << c.a0 << ", " << c.a1 << "}";
}

// State copied on entry to a handler. The flags have to be caught here, because in_handler is
// false again once the tick returns.
struct Seen {
    std::uint64_t sp, gp, ra;
    bool in_handler, thread_current;
    GuestContext* context;
};

// play_handler appends to both vectors at once, so equal indexes describe the same run until a
// test clears only one of them.
std::vector<Call> calls;
std::vector<Seen> seen;
// What a handler does besides noting its call.
std::map<std::uint32_t, std::function<void(GuestContext&)>> actions;
// Handlers that never return: their pc stays where it is.
std::map<std::uint32_t, bool> stuck;

// Stands in for the code at a hooked address. It notes the entry state, runs the test's action on
// the live context, then returns by moving pc to ra, which holds return_sentinel on entry.
void play_handler(GuestContext& c) {
    // Kept before the action runs, because a kernel call made from an action overwrites pc and the
    // argument registers.
    const std::uint32_t handler = c.pc;
    calls.push_back({handler, static_cast<std::uint32_t>(c.gpr[reg_a0].lo),
                     static_cast<std::uint32_t>(c.gpr[reg_a1].lo)});
    seen.push_back(
        {c.gpr[reg_sp].lo, c.gpr[reg_gp].lo, c.gpr[reg_ra].lo, in_handler, current_thread != nullptr, &c});
    if (auto it = actions.find(handler); it != actions.end())
        it->second(c);
    // Without the jump to ra the pc still names this handler, so it is played again; that is how a
    // stuck handler loops.
    if (!stuck[handler])
        c.pc = static_cast<std::uint32_t>(c.gpr[reg_ra].lo);
}

// Taken from the hook table, since the runner installed in SetUp is called for hooked addresses
// only.
const std::uint32_t h0 = hooked_functions[0], h1 = hooked_functions[1], h2 = hooked_functions[2],
                    h3 = hooked_functions[3], h4 = hooked_functions[4], h5 = hooked_functions[5];

// Gives each test an empty run with one waiting main thread at guest_threads[1] and play_handler
// as the runner of hooks. Tests register handlers through real kernel calls, raise events, then
// call tick() and compare what was noted.
class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        qor::testing::reset_run(nullptr);
        qor::testing::set_hook_runner(play_handler);
        calls.clear();
        seen.clear();
        actions.clear();
        stuck.clear();
        // The main thread's gp is the value handlers are expected to start with.
        qor::testing::add_main_thread(GuestThreadStatus::wait).gp = main_gp;
    }
    void TearDown() override {
        qor::testing::set_hook_runner(nullptr);
        guest_threads.clear();
    }
    // The argument travels in a3, with a2 left at 0. Returns the id that the remove call needs
    // later.
    std::int32_t add(std::int32_t call, std::uint32_t cause, std::uint32_t handler, std::uint32_t argument) {
        return static_cast<std::int32_t>(syscall(caller, call, cause, handler, 0, argument));
    }
    // One kernel call takes one cause, so a list needs a call for each.
    void enable(std::int32_t call, std::initializer_list<std::uint32_t> causes) {
        for (std::uint32_t cause : causes)
            syscall(caller, call, cause);
    }
    // One call of the tick, with a refresh due or not.
    void tick(bool due) {
        // The extreme values decide the matter whatever the clock reads: the minimum lies in the
        // past, the maximum is never reached.
        next_refresh_at =
            due ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        refresh_tick();
    }
    // Only carries the test's own kernel calls; it is neither a thread's context nor
    // handler_context.
    GuestContext caller{};
};

// The GS cause is raised before the tick yet its handler h3 runs last. Within a cause, handlers
// run in the order they were added, and h5 stays silent because channel 1 completed nothing.
TEST_F(Interrupts, OneTickRunsCompletionsThenTheVerticalBlankThenPendingCauses) {
    add(add_intc, 2, h0, 0x21);
    add(add_intc, 2, h1, 0x22);
    add(add_intc, 3, h2, 0x30);
    add(add_intc, 3, return_sentinel, 0x31); // nothing to run
    add(add_intc, 0, h3, 0x60);
    add(add_dmac, 2, h4, 0xD2);
    add(add_dmac, 1, h5, 0xD1);
    enable(enable_intc, {0, 2, 3});
    enable(enable_dmac, {1, 2});
    GuestThread& thread = *guest_threads[1];
    // Makes the main thread's context current, so the last check can show that the tick moved on
    // to handler_context.
    switch_context(thread.context);
    dma_completions.push_back({2, 0});
    raise_gs_interrupt();
    tick(true);

    const std::vector<Call> expected = {
        {h4, 2, 0xD2}, {h0, 2, 0x21}, {h1, 2, 0x22}, {h2, 3, 0x30}, {h3, 0, 0x60},
    };
    EXPECT_EQ(calls, expected);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.sp, handler_stack_top); // never the game's own stacks or heap
        EXPECT_EQ(s.gp, main_gp);
        EXPECT_EQ(s.ra, return_sentinel);
        EXPECT_TRUE(s.in_handler);
        EXPECT_FALSE(s.thread_current);
        EXPECT_EQ(s.context, &handler_context);
    }
    EXPECT_FALSE(in_handler);
    EXPECT_EQ(intc_pending, 0u);
    // Bits 0, 2 and 3: the GS cause and the two causes of the refresh. Running the handlers clears
    // the pending word but not these bits.
    EXPECT_EQ(intc_stat, 0b1101u);
    EXPECT_TRUE(dma_completions.empty());
    EXPECT_EQ(current_context, &handler_context); // the next switch carries the VU0 block on from here
}

// Handlers are registered and enabled here, so DI alone holds them back.
TEST_F(Interrupts, WhileDisabledEventsWaitAndTheStatusBitsStillRise) {
    add(add_intc, 0, h0, 0);
    add(add_intc, 2, h1, 0);
    add(add_dmac, 2, h2, 0);
    enable(enable_intc, {0, 2});
    enable(enable_dmac, {2});
    cop0_op(&caller, di);
    raise_gs_interrupt();
    dma_completions.push_back({2, 0});
    tick(true);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(intc_stat, 0b1101u);
    // Only the GS cause is kept for later; causes 2 and 3 leave just their status bits.
    EXPECT_EQ(intc_pending, 1u);
    EXPECT_EQ(dma_completions.size(), 1u);

    // After EI the next call runs them, though no refresh is due: completions first, pending causes last.
    cop0_op(&caller, ei);
    tick(false);
    // h1 is absent: the refresh that passed while interrupts were off is not made up afterwards.
    EXPECT_EQ(calls, (std::vector<Call>{{h2, 2, 0}, {h0, 0, 0}}));
    EXPECT_EQ(intc_pending, 0u);
}

// Handlers exist but nothing is enabled. A DMA completion is used up by the tick all the same,
// while an INTC cause keeps its pending bit until it is enabled.
TEST_F(Interrupts, MaskedChannelsDropCompletionsAndMaskedCausesStayPending) {
    add(add_intc, 0, h0, 0);
    add(add_dmac, 3, h1, 0);
    dma_completions.push_back({3, 0});
    raise_gs_interrupt();
    tick(false);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(dma_completions.empty());
    EXPECT_EQ(intc_pending, 1u);

    enable(enable_dmac, {3});
    enable(enable_intc, {0});
    tick(false);
    EXPECT_EQ(calls, (std::vector<Call>{{h0, 0, 0}})); // the dropped completion never comes back
}

// The pass under way keeps the handlers it began with: h1 still runs and h2 does not. The second
// pass then sees h0 gone and h2 at the end.
TEST_F(Interrupts, HandlersChangingTheListsCountFromTheNextPass) {
    const std::int32_t first = add(add_intc, 2, h0, 1);
    add(add_intc, 2, h1, 2);
    enable(enable_intc, {2});
    // These calls run on the handler's own context. They leave ra alone, so play_handler can still
    // return afterwards.
    actions[h0] = [&](GuestContext& c) {
        syscall(c, remove_intc, 2, static_cast<std::uint32_t>(first));
        syscall(c, add_intc, 2, h2, 0, 3);
    };
    tick(true);
    EXPECT_EQ(calls, (std::vector<Call>{{h0, 2, 1}, {h1, 2, 2}}));
    calls.clear();
    tick(true);
    EXPECT_EQ(calls, (std::vector<Call>{{h1, 2, 2}, {h2, 2, 3}}));
}

// h0 finds the thread's vf value, since the VU0 block follows the context switch. Registers such
// as s0 carry over from one handler to the next, but sp is set anew for each.
TEST_F(Interrupts, HandlersShareOneContextThatTakesOverTheVectorUnit) {
    add(add_intc, 3, h0, 0);
    add(add_intc, 3, h1, 0);
    enable(enable_intc, {3});
    GuestThread& thread = *guest_threads[1];
    thread.context.vf[1][0] = 1.5f;
    switch_context(thread.context);
    float vf_seen = 0;
    std::uint64_t s0_seen = 0;
    actions[h0] = [&](GuestContext& c) {
        vf_seen = c.vf[1][0];
        c.gpr[reg_s0].lo = 77;
        c.gpr[reg_sp].lo = 0x1000; // the next handler starts on the handler stack again
    };
    actions[h1] = [&](GuestContext& c) { s0_seen = c.gpr[reg_s0].lo; };
    tick(true);
    EXPECT_EQ(vf_seen, 1.5f);
    EXPECT_EQ(s0_seen, 77u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].sp, handler_stack_top);
}

// h0 is played again and again within one tick until its action stops the run at the 1000th call.
TEST_F(Interrupts, HandlerThatNeverReturnsRunsUntilTheRunStops) {
    add(add_intc, 0, h0, 0);
    add(add_intc, 1, h1, 0);
    enable(enable_intc, {0, 1});
    stuck[h0] = true;
    actions[h0] = [](GuestContext&) {
        if (calls.size() == 1000)
            stop_run("enough");
    };
    // Set directly to have two causes pending without a refresh; cause 0 is served first.
    intc_pending = 0b11;
    tick(false);
    EXPECT_EQ(calls.size(), 1000u);
    EXPECT_FALSE(in_handler);
    // Cause 0's bit is gone although its handler never returned.
    EXPECT_EQ(intc_pending, 0b10u); // cause 1 waits: the run has stopped
}

// The semaphore starts empty, so the wait would block a thread. From a handler the call answers
// the semaphore's id at once and logs that it was ignored.
TEST_F(Interrupts, ABlockingKernelCallFromAHandlerReturnsAtOnce) {
    const std::uint32_t block = 0x00200000;
    qor::testing::put_words(block, {0, 1, 0}); // count 0
    const auto sema = static_cast<std::uint32_t>(syscall(caller, 64, block));
    add(add_intc, 2, h0, 0);
    enable(enable_intc, {2});
    std::int64_t answer = 0;
    actions[h0] = [&](GuestContext& c) { answer = syscall(c, 68, sema); };
    ::testing::internal::CaptureStdout();
    tick(true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, sema);
    EXPECT_NE(out.find("kernel: WaitSema from a handler ignored\n"), std::string::npos) << out;
}

} // namespace

// Register 0x61 is the GS FINISH register. No handler or tick is involved; the test reads only the
// two words that the callback sets.
TEST_F(Interrupts, AGsFinishWithImrClearRaisesTheGsCause) {
    gs::testing::reset_gs();
    gs::SetInterruptCallback(raise_gs_interrupt);
    gs::WriteRegister(0x61, 0);
    EXPECT_EQ(intc_stat, 1u << cause_gs);
    EXPECT_EQ(intc_pending, 1u << cause_gs);
    // With FINISHMSK set the event stays in the GS.
    intc_stat = intc_pending = 0;
    // 0x200 is bit 9 of the IMR, the mask for the FINISH event.
    gs::WritePrivileged(0x12001010, 0x200, 8);
    gs::WriteRegister(0x61, 0);
    EXPECT_EQ(intc_stat, 0u);
    EXPECT_EQ(intc_pending, 0u);
    // Keeps the mask set above from reaching later tests.
    gs::testing::reset_gs();
}
