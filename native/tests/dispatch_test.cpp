#include "native/core/dispatch.h"

#include "common/abi/game.h"
#include "common/disassembler.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/core/guest_threads.h"
#include "native/core/interrupts.h"
#include "native/core/refresh_tick.h"
#include "native/kernel/kernel.h"
#include "native/tests/fixture_run.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>
#include <x86intrin.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <span>
#include <thread>

namespace {

using namespace qor;
using qor::testing::TestFunction;

constexpr std::uint32_t start_a = 0x00100000;
constexpr std::uint32_t start_b = 0x00100100;
constexpr std::uint32_t same_slot_as_a = start_a + 0x10000; // 64 KiB apart: one cache slot
constexpr std::uint32_t place_only = 0x00100208;            // a re-entry place, no function starts there
constexpr std::uint32_t spinning = 0x00100300;              // comes back to itself
constexpr std::uint32_t out_of_budget = 0x00100400;
constexpr std::uint32_t to_sentinel = 0x00100500;
constexpr std::uint32_t kseg1_start = 0xA0100600; // top bits set: searched with the full address
constexpr std::uint32_t hardware_user = 0x00100700;
constexpr std::uint32_t busy = 0x00100800;
constexpr std::uint32_t jumps_to_sentinel = 0x00100900; // to the sentinel's address with ra elsewhere
constexpr std::uint32_t hooked_with_code = hooked_functions[0];

// Every start and re-entry place of the table is found, first by the search and then from the cache, as
// the function the table names for it; a start wins over a place at the same address.
void expect_cache_and_search_agree(const QorCodeTable& table) {
    std::map<std::uint32_t, CodeFunction> expected;
    for (const QorCodeEntry& e : std::span(table.entries, table.entry_count))
        expected[e.address] = e.function;
    for (const QorCodeEntry& e : std::span(table.functions, table.function_count))
        expected[e.address] = e.function;
    for (int round = 0; round < 2; ++round) { // the first round searches and fills, the second hits
        for (const auto& [address, function] : expected) {
            ASSERT_EQ(reinterpret_cast<void*>(find_native(address)), reinterpret_cast<void*>(function))
                << std::hex << address << " round " << round;
            EXPECT_EQ(qor::testing::cached_pc(address), address);
        }
    }
}

std::vector<TestFunction> package_functions() {
    std::vector<TestFunction> f = {
        {.address = start_a, .next_pc = start_b, .count_in_v0 = true},
        {.address = start_b, .next_pc = start_a, .count_in_v0 = true},
        {.address = same_slot_as_a, .next_pc = start_b},
        {.address = place_only, .next_pc = start_a, .reentry = true},
        {.address = spinning, .next_pc = spinning, .count_in_v0 = true},
        {.address = out_of_budget, .next_pc = start_a, .budget_left = 0},
        {.address = to_sentinel, .next_pc = return_sentinel, .count_in_v0 = true},
        {.address = kseg1_start, .next_pc = start_a},
        {.address = hardware_user,
         .next_pc = start_a,
         .hw_store_address = 0x10003000,
         .hw_store_value = 0x1234,
         .hw_load_address = 0x10003000,
         .cop0_word = 0x40826000}, // mtc0 v0, Status
        {.address = hooked_with_code, .next_pc = start_a, .count_in_v0 = true},
        {.address = busy, .next_pc = start_a, .busy_iterations = 2'000'000},
        {.address = jumps_to_sentinel, .next_pc = return_sentinel, .set_registers = {{reg_ra, 0x00100010}}},
    };
    // Enough starts and places to make the searches real: every 16th word of a 64 KiB range.
    for (std::uint32_t a = 0x00200000; a < 0x00210000; a += 0x40)
        f.push_back({.address = a, .next_pc = a + 4, .reentry = (a & 0x40) != 0});
    return f;
}

class Dispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qor::testing::TestPackage package;
        package.functions = package_functions();
        table =
            qor::testing::load_test_package(package, qor::testing::fresh_folder("dispatch") / "qorcode.so");
    }
    void SetUp() override {
        qor::testing::reset_run(table);
        reset_context(context);
        context.gpr[reg_ra].lo = 0x00123450;
    }
    static std::span<const QorCodeEntry> functions() { return {table->functions, table->function_count}; }
    static std::span<const QorCodeEntry> places() { return {table->entries, table->entry_count}; }
    static void put_word(std::uint32_t address, std::uint32_t word) {
        std::memcpy(guest_ram + (address & guest_address_mask), &word, 4);
    }

    static inline const QorCodeTable* table = nullptr;
    GuestContext context;
};

TEST_F(Dispatch, CacheAndTableSearchAgreeForEveryStartAndPlace) {
    ASSERT_GT(functions().size(), 500u);
    ASSERT_GT(places().size(), 500u);
    expect_cache_and_search_agree(*table);
    // Between the entries there is nothing, and a miss is not cached.
    EXPECT_EQ(find_native(0x00200004), nullptr);
    EXPECT_EQ(find_native(0x0020FFFC), nullptr);
    EXPECT_NE(qor::testing::cached_pc(0x0020FFFC), 0x0020FFFCu);
}

// A library that qorrecomp packaged from a program of loops, switches and calls.
class PackagedDispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::filesystem::path library = qor::testing::fresh_folder("packaged_dispatch") / "qorcode.so";
        qor::testing::package_program(QOR_RECOMPILER, QOR_MANY_FUNCTIONS_ELF, library);
        table = qor::testing::load_code_table(library);
    }
    void SetUp() override { qor::testing::reset_run(table); }
    static inline const QorCodeTable* table = nullptr;
};

TEST_F(PackagedDispatch, CacheAndTableSearchAgreeForEveryStartAndPlace) {
    ASSERT_GE(table->function_count, 19u); // _start, main, chain and the 16 steps
    ASSERT_GE(table->entry_count, 200u);   // loop heads, switch cases and the returns of calls
    expect_cache_and_search_agree(*table);
}

TEST_F(Dispatch, AddressesSharingASlotStayCorrect) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(find_native(start_a), nullptr);
        EXPECT_EQ(qor::testing::cached_pc(start_a), start_a);
        EXPECT_NE(find_native(same_slot_as_a), find_native(start_a));
        EXPECT_EQ(qor::testing::cached_pc(start_a), same_slot_as_a);
    }
}

TEST_F(Dispatch, AddressOnlyAmongTheEntriesIsFound) {
    context.pc = place_only;
    run_guest(context);
    EXPECT_EQ(context.pc, start_a);
    EXPECT_EQ(entry_counts()[place_only], 1u);
}

TEST_F(Dispatch, FullAddressIsSearched) {
    EXPECT_NE(find_native(kseg1_start), nullptr);
    EXPECT_EQ(find_native(kseg1_start & guest_address_mask), nullptr);
}

TEST_F(Dispatch, OneStepRunsTheFunctionWithAFreshBudget) {
    context.pc = start_a;
    context.budget = -5;
    run_guest(context);
    EXPECT_EQ(context.pc, start_b);
    EXPECT_EQ(context.gpr[reg_v0].lo, 1u);
    EXPECT_EQ(context.budget, dispatch_budget); // the function itself spends none
    EXPECT_EQ(native_entries, 1u);
    EXPECT_EQ(last_entered_pc, start_a);
    run_guest(context);
    run_guest(context);
    EXPECT_EQ(context.gpr[reg_v0].lo, 3u);
    EXPECT_EQ(entry_counts(), (std::map<std::uint32_t, std::uint64_t>{{start_a, 2}, {start_b, 1}}));
}

TEST_F(Dispatch, CallbacksReachTheRuntime) {
    context.pc = hardware_user;
    context.gpr[reg_v0].lo = 0x70030C13 & ~status_interrupts_enabled;
    ::testing::internal::CaptureStdout();
    run_guest(context);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(context.gpr[reg_v1].lo, 0x1234u); // read back what was stored
    EXPECT_EQ(cop0_status, 0x70030C13 & ~status_interrupts_enabled);
    EXPECT_EQ(out, "hw: write of 10003000 = 00001234 (size 4) - not implemented, stored\n"
                   "hw: read of 10003000 (size 4) - not implemented, the stored value returned\n");
    cop0_status = 0x70030C13;
}

GuestContext* hook_seen = nullptr;
std::uint32_t hook_pc = 0;
void record_hook(GuestContext& c) {
    hook_seen = &c;
    hook_pc = c.pc;
    c.pc = static_cast<std::uint32_t>(c.gpr[reg_ra].lo);
}

TEST_F(Dispatch, HookedAddressRunsTheHookEvenWithTranslatedCode) {
    ASSERT_NE(find_native(hooked_with_code), nullptr);
    qor::testing::set_hook_runner(record_hook);
    for (std::uint32_t address : hooked_functions) {
        hook_seen = nullptr;
        context.pc = address;
        run_guest(context);
        EXPECT_EQ(hook_seen, &context) << std::hex << address;
        EXPECT_EQ(hook_pc, address);
        EXPECT_EQ(context.pc, 0x00123450u);
    }
    EXPECT_EQ(context.gpr[reg_v0].lo, 0u); // the translated version never ran
    EXPECT_TRUE(entry_counts().empty());
}

TEST_F(Dispatch, AHookedPcRunsTheRuntimesVersionAndReturns) {
    context.pc = hooked_functions[3];
    context.gpr[reg_v0].lo = 99;
    ::testing::internal::CaptureStdout();
    run_guest(context);
    context.pc = hooked_functions[3];
    run_guest(context);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "io: sceSifInitRpc served by the runtime (no I/O processor to wait for)\n");
    EXPECT_EQ(context.gpr[reg_v0].lo, 0u);
    EXPECT_EQ(context.pc, 0x00123450u);
}

// Time-stamp-counter ticks spent asleep, outside translated code.
std::uint64_t ticks_asleep = 0;
void sleep_a_while() {
    const std::uint64_t start = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ticks_asleep += __rdtsc() - start;
}
void sleeping_hook(GuestContext&) {
    sleep_a_while();
}

// One counter read serves as the end of a call and the start of the next; whatever else the runtime does in
// between must not be counted as time in translated code.
TEST_F(Dispatch, TimeOutsideTranslatedCodeIsNotCountedAsNative) {
    struct Case {
        const char* what;
        std::uint32_t pc;
        bool sleep_after; // else the hook sleeps
    } cases[] = {
        {"a hook", hooked_with_code, false},
        {"a yield", out_of_budget, true},
        {"the end of a guest function", to_sentinel, true},
    };
    for (const Case& c : cases) {
        qor::testing::reset_run(table);
        reset_context(context);
        qor::testing::set_hook_runner(sleeping_hook);
        ticks_asleep = 0;
        const std::uint64_t before = native_cycles;
        context.pc = start_a;
        run_guest(context);
        context.pc = c.pc;
        run_guest(context);
        if (c.sleep_after)
            sleep_a_while();
        context.pc = start_a;
        run_guest(context);
        run_guest(context);
        EXPECT_LT(native_cycles - before, ticks_asleep / 2) << c.what;
        EXPECT_EQ(native_entries, 4u);
    }
}

TEST_F(Dispatch, TimeInsideTranslatedCodeIsCounted) {
    const std::uint64_t before = native_cycles;
    const std::uint64_t start = __rdtsc();
    for (std::uint32_t pc : {start_a, busy, start_a}) {
        context.pc = pc;
        run_guest(context);
    }
    const std::uint64_t elapsed = __rdtsc() - start;
    EXPECT_LE(native_cycles - before, elapsed);
    EXPECT_GT(native_cycles - before, elapsed / 2); // the busy function holds nearly all of it
}

TEST_F(Dispatch, MissingCodeStopsTheRunOrCallsTheKernel) {
    struct Case {
        std::uint32_t pc;
        std::uint32_t word; // placed at the pc when it lies in RAM
        std::string reason; // empty: no stop
        std::uint32_t pc_after;
    } cases[] = {
        {0x01FFFFFD, 0, "execution reached 01FFFFFD, outside memory (called from 00123450)", 0x01FFFFFD},
        {0x02000000, 0, "execution reached 02000000, outside memory (called from 00123450)", 0x02000000},
        {0x01FFFFFC, 0x0000000C, "", 0x02000000}, // the last word of RAM is still looked at
        {0x00180000, 0x0000000C, "", 0x00180004},
        {0x00180010, 0x0123400C, "", 0x00180014}, // a SYSCALL with a code field
        {0xA0180020, 0x0000000C, "", 0xA0180024}, // the word is read through the mask
        // Below every translated function: nothing to blame but the instruction.
        {0x000F0030, 0x24020001,
         "no native code at 000F0030: " + disassemble(0x000F0030, 0x24020001) +
             "  (the translator does not cover this instruction yet)",
         0x000F0030},
        // Inside a translated function at code it covers: the place is no entry of the function.
        {0x00100130, 0x24020001,
         "no native code at 00100130: not an entry of the translated function at 00100100", 0x00100130},
        {0x00100134, 0x00000000,
         "no native code at 00100134: not an entry of the translated function at 00100100", 0x00100134},
        {0x00100138, 0x4A000238, // vcallms: the translator leaves it to the runtime
         "no native code at 00100138: " + disassemble(0x00100138, 0x4A000238) +
             "  (the translator does not cover this instruction yet)",
         0x00100138},
        // A trap whose condition holds ends the run; one whose condition is false is covered code.
        {0x0010013C, 0x00000034, "the game trapped at 0010013C: " + disassemble(0x0010013C, 0x00000034),
         0x0010013C},
        {0x00100140, 0x00000036,
         "no native code at 00100140: not an entry of the translated function at 00100100", 0x00100140},
    };
    for (const Case& c : cases) {
        qor::testing::reset_run(table);
        reset_context(context);
        context.gpr[reg_ra].lo = 0xFFFFFFFF00123450; // only the low word names the caller
        context.gpr[reg_v1].lo = 1;                  // a kernel call that answers 0
        if (in_guest_ram(c.pc, 4))
            put_word(c.pc, c.word);
        context.pc = c.pc;
        ::testing::internal::CaptureStdout();
        run_guest(context);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(stop_reason(), c.reason) << std::hex << c.pc;
        EXPECT_EQ(stop_requested(), !c.reason.empty());
        EXPECT_EQ(context.pc, c.pc_after) << std::hex << c.pc;
        EXPECT_EQ(kernel_calls, c.reason.empty() ? 1u : 0u);
    }
}

TEST_F(Dispatch, CallGuestRunsTheFunctionToItsReturn) {
    call_guest(context, to_sentinel, 0xDEADBEEF, 7);
    EXPECT_EQ(context.pc, return_sentinel);
    EXPECT_EQ(context.gpr[reg_v0].lo, 1u);
    EXPECT_EQ(context.gpr[reg_a0].lo, 0xDEADBEEFu); // zero-extended
    EXPECT_EQ(context.gpr[reg_a1].lo, 7u);
    EXPECT_EQ(context.gpr[reg_ra].lo, return_sentinel);
    EXPECT_EQ(current_context, &context);
    call_guest(context, return_sentinel, 0, 0);
    EXPECT_EQ(native_entries, 1u);
    EXPECT_FALSE(stop_requested());

    // Only a return reaches the sentinel with ra naming it; any other jump there leaves memory.
    call_guest(context, jumps_to_sentinel, 0, 0);
    EXPECT_EQ(stop_reason(), "execution reached FFFFFFF0, outside memory (called from 00100010)");
}

// A guest thread on a fiber, stepping through run_guest until a yield hands control back.
struct Stepper {
    GuestThread thread;
    std::uint64_t steps_at_yield = 0;

    explicit Stepper(std::uint32_t pc) {
        thread.id = 1;
        thread.active = true;
        thread.context.pc = pc;
        ensure_fiber(thread);
    }
    // Entries of run_guest until the thread gave the processor back.
    std::uint64_t run_until_yield() {
        const std::uint64_t before = native_entries;
        current_thread = &thread;
        thread.fiber->switch_to();
        current_thread = nullptr;
        return native_entries - before;
    }
};

TEST_F(Dispatch, YieldsWhenTheFunctionMakesNoProgress) {
    Stepper s(spinning);
    EXPECT_EQ(s.run_until_yield(), 1u);
    EXPECT_EQ(s.run_until_yield(), 1u);
    EXPECT_EQ(s.thread.context.gpr[reg_v0].lo, 2u);
}

// A function that comes back to the trap it was entered at, with the condition holding, trapped there.
TEST_F(Dispatch, NoProgressAtATrapThatHoldsEndsTheRun) {
    put_word(spinning, 0x00000034); // teq zero, zero
    Stepper s(spinning);
    s.run_until_yield();
    EXPECT_EQ(stop_reason(), "the game trapped at 00100300: " + disassemble(spinning, 0x00000034));
    EXPECT_TRUE(stop_requested());
}

TEST_F(Dispatch, YieldsWhenTheBudgetRanOut) {
    Stepper s(out_of_budget);
    EXPECT_EQ(s.run_until_yield(), 1u);
    EXPECT_EQ(s.thread.context.pc, start_a);
}

TEST_F(Dispatch, YieldsOnRescheduleAndClearsIt) {
    Stepper s(start_a);
    reschedule = true;
    EXPECT_EQ(s.run_until_yield(), 1u);
    EXPECT_FALSE(reschedule);
}

TEST_F(Dispatch, LooksAtTheDeadlineEvery64thReturn) {
    Stepper s(start_a);
    next_refresh_at = std::numeric_limits<std::int64_t>::min(); // always passed when looked at
    EXPECT_EQ(s.run_until_yield(), deadline_interval);
    EXPECT_EQ(s.run_until_yield(), deadline_interval);
}

TEST_F(Dispatch, NoSwitchWhileAHandlerRuns) {
    in_handler = true;
    context.pc = spinning;
    current_thread = nullptr;
    run_guest(context); // would switch to the scheduler, which is this very fiber
    reschedule = true;
    run_guest(context);
    EXPECT_FALSE(reschedule);
    EXPECT_EQ(context.gpr[reg_v0].lo, 2u);
    in_handler = false;
}

} // namespace
