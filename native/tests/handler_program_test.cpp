// A packaged C program with interrupt and DMA-completion handlers, run in this process under the real
// scheduler and refresh tick. The test plays the DMA controller and the GS: from a hooked function the
// program calls, it queues a completion and raises the GS interrupt; the vertical blank comes from the
// tick itself.
#include "common/elf_image.h"
#include "common/files.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/core/interrupts.h"
#include "native/core/refresh_tick.h"
#include "native/hw/ee_callbacks.h"
#include "native/run/runtime.h"
#include "native/run/scheduler.h"
#include "native/tests/fixture_run.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace qor;

constexpr std::uint32_t test_events = 0x00285788; // a hooked address (the program's TestEvents)
constexpr std::uint32_t handler_log = 0x00180000; // the program's results (programs/packaged.ld)
constexpr std::uint32_t heap_words = 1024;

// The clock stands still until the test raises the events, so no refresh comes between the program's
// steps; from then on it follows real time.
std::int64_t stopped_at = 0;
std::chrono::steady_clock::time_point events_at;
bool events_raised = false;

std::int64_t test_counter() {
    if (!events_raised)
        return stopped_at;
    return stopped_at +
           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - events_at)
               .count();
}

void raise_events(GuestContext& c) {
    ASSERT_EQ(c.pc, test_events);
    dma_completions.push_back({2, 0});
    raise_gs_interrupt();
    events_raised = true;
    events_at = std::chrono::steady_clock::now();
    next_refresh_at = clock_now(); // the next call of the tick has a refresh due
    c.pc = static_cast<std::uint32_t>(c.gpr[reg_ra].lo);
}

class HandlerProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::filesystem::path library = qor::testing::fresh_folder("handler_program") / "qorcode.so";
        qor::testing::package_program(QOR_RECOMPILER, QOR_HANDLERS_ELF, library);
        table = qor::testing::load_code_table(library);
    }
    void SetUp() override {
        qor::testing::reset_run(table);
        qor::testing::start_program(QOR_HANDLERS_ELF);

        stopped_at = 5'000'000'000;
        events_raised = false;
        qor::testing::use_clock({test_counter, nullptr});
        qor::testing::reset_refresh();
        qor::testing::set_hook_runner(raise_events);
        until_refreshes = 600; // a program that never ends stops after 10 s
    }
    void TearDown() override {
        qor::testing::set_hook_runner(nullptr);
        qor::testing::use_clock({});
        guest_threads.clear();
    }
    static std::uint32_t log_word(std::uint32_t index) { return read_guest_u32(handler_log + 4 * index); }
    static inline const QorCodeTable* table = nullptr;
};

TEST_F(HandlerProgram, HandlersRunInTheirOrderWithTheirArgumentsAndLeaveTheHeapAlone) {
    ::testing::internal::CaptureStdout();
    run_scheduler();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(stop_reason(), "the game called Exit(0)") << out;

    // The completion at the start of the tick, the vertical blank in its refresh, the GS event last.
    const std::uint32_t expected[][2] = {{2, 0xD2}, {2, 0x21}, {3, 0x30}, {0, 0x60}};
    ASSERT_EQ(log_word(0), 4u) << out;
    const std::uint32_t main_gp = log_word(1);
    EXPECT_EQ(main_gp, guest_threads[1]->gp);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t call = 4 + 4 * i; // cause, argument, sp, gp
        EXPECT_EQ(log_word(call), expected[i][0]) << i;
        EXPECT_EQ(log_word(call + 1), expected[i][1]) << i;
        EXPECT_LE(log_word(call + 2), handler_stack_top) << i;
        EXPECT_GT(log_word(call + 2), handler_stack_top - 0x1000) << i;
        EXPECT_EQ(log_word(call + 3), main_gp) << i;
    }

    // The heap reaches up to the main thread's stack; its top words are as the program left them.
    const std::uint32_t heap_end = log_word(2);
    EXPECT_EQ(heap_end, guest_threads[1]->stack);
    EXPECT_EQ(heap_end, 0x01FF0000u);
    EXPECT_EQ(log_word(3), 1u); // the program's own check
    for (std::uint32_t i = 0; i < heap_words; ++i)
        ASSERT_EQ(read_guest_u32(heap_end - 4 * heap_words + 4 * i), 0x5EED0000u + i) << i;
}

} // namespace
