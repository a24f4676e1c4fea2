// The kernel's entry and its calls besides threads and semaphores, made on prepared contexts.
#include "native/kernel/kernel.h"

#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/core/guest_threads.h"
#include "native/core/refresh_tick.h"
#include "native/hw/ee_callbacks.h"
#include "native/run/runtime.h"
#include "native/tests/kernel_calls.h"
#include "native/tests/recording_gs.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace {

using namespace qor;
using qor::testing::put_words;
using qor::testing::syscall;
using qor::testing::syscall_pc;

constexpr std::uint32_t game_handler = 0x00110000; // sets v0 and t0, then returns
// Matches no answer expected from the kernel in these tests, so finding it afterwards shows that
// v0 was not written.
constexpr std::uint32_t unset_v0 = 0x5555;         // v0 before a call that leaves it alone
// A game handler needs ra for its own return, so the tests check that the caller's value comes
// back.
constexpr std::uint32_t caller_ra = 0x00123450;
// Register number 8. The game handler puts 0x99 there, which shows that it ran, apart from what v0
// holds.
constexpr int t0 = 8;

// Makes kernel calls on one prepared context, c, with a ready main thread and a loaded package
// whose single function plays a game system call handler. The package is built once for the suite,
// while the run state, threads and registers are set up again for each test.
class Kernel : public ::testing::Test {
protected:
    // Register 2 is v0, so the handler answers 0x1234; its next pc is the return sentinel, which
    // ends it.
    static void SetUpTestSuite() {
        qor::testing::TestPackage package;
        package.functions = {
            {.address = game_handler, .next_pc = return_sentinel, .set_registers = {{2, 0x1234}, {t0, 0x99}}},
        };
        table = qor::testing::load_test_package(package, qor::testing::fresh_folder("kernel") / "qorcode.so");
    }
    void SetUp() override {
        qor::testing::reset_run(table);
        // Slot 0 is a filler, so that a thread's index equals its id and the main thread sits at
        // index 1.
        guest_threads.push_back(std::make_unique<GuestThread>());
        auto main = std::make_unique<GuestThread>();
        main->id = 1;
        main->active = true;
        main->status = GuestThreadStatus::ready;
        guest_threads.push_back(std::move(main));
        // Has to come before the next two lines, as it would wipe the values they set.
        reset_context(c);
        c.gpr[reg_v0].lo = unset_v0;
        c.gpr[reg_ra].lo = caller_ra;
    }
    void TearDown() override { guest_threads.clear(); }

    // What the call logs, with its v0.
    std::pair<std::string, std::int64_t> logged(std::int32_t number, std::uint32_t a0 = 0,
                                                std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                                                std::uint32_t a3 = 0) {
        ::testing::internal::CaptureStdout();
        // The call sits alone between the start and end of the capture, so the text holds only
        // what this call printed.
        const std::int64_t v0 = syscall(c, number, a0, a1, a2, a3);
        return {::testing::internal::GetCapturedStdout(), v0};
    }

    // Filled by SetUpTestSuite before the first test and passed to reset_run by each SetUp.
    static inline const QorCodeTable* table = nullptr;
    GuestContext c;
};

// The numbers the kernel does not serve, and what they answer.
std::set<std::int64_t> unserved_numbers() {
    // Single numbers first, then inclusive ranges below: range(5, 15) adds eleven numbers. A
    // number up to 300 that is missing here must not give the "not implemented" line.
    std::set<std::int64_t> n = {0, 1, 3, 24, 25, 30, 31, 45, 46, 53, 54, 59, 63, 73, 114, 117, 123, 125, 126};
    auto range = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t i = from; i <= to; ++i)
            n.insert(i);
    };
    range(5, 15);
    range(37, 40);
    range(76, 99);
    range(101, 103);
    range(105, 111);
    range(128, 300);
    return n;
}

// Walks 0 to 300 and checks both directions: numbers in the set log the line and answer 0, the
// others never log it. Then it checks the exact text, the logging once per number and the step of
// the pc.
TEST_F(Kernel, UnservedNumbersAreLoggedOnceAndAnswerZero) {
    const std::set<std::int64_t> unserved = unserved_numbers();
    // The climbing order matters. Call 116 gets a0 0x11 and a1 0x22, which installs a game handler
    // at 0x22 for call 17, and by then 17 has been passed.
    for (std::int64_t n = 0; n <= 300; ++n) {
        // The line appears once per number, so the log's memory is emptied before each call.
        qor::testing::reset_log_state();
        const auto [line, v0] = logged(static_cast<std::int32_t>(n), 0x11, 0x22);
        const bool expected = unserved.count(n) != 0;
        EXPECT_EQ(line.find("is not implemented yet") != std::string::npos, expected) << n << ": " << line;
        if (expected) {
            EXPECT_EQ(v0, 0) << n;
        }
    }
    // The decimal number keeps its sign while the hex one is the absolute value: -73 shows as
    // 0x49.
    struct Case {
        std::int32_t number;
        std::string line;
    } cases[] = {
        {73, "kernel: service 73 (0x49) is not implemented yet (a0 00000011 a1 00000022); 0 returned\n"},
        {-73, "kernel: service -73 (0x49) is not implemented yet (a0 00000011 a1 00000022); 0 returned\n"},
        {200, "kernel: service 200 (0xC8) is not implemented yet (a0 00000011 a1 00000022); 0 returned\n"},
        // Its absolute value needs 64 bits.
        {std::numeric_limits<std::int32_t>::min(),
         "kernel: service -2147483648 (0x80000000) is not implemented yet (a0 00000011 a1 00000022); 0 "
         "returned\n"},
    };
    for (const Case& k : cases) {
        // Besides the log it zeroes kernel_calls, so the count below is 2 in each case.
        qor::testing::reset_run(table);
        c.gpr[reg_v0].lo = unset_v0;
        EXPECT_EQ(logged(k.number, 0x11, 0x22), std::make_pair(k.line, std::int64_t{0})) << k.number;
        EXPECT_EQ(c.pc, syscall_pc + 4) << "the pc moves past the SYSCALL";
        // Other arguments do not bring the line back; only the number counts.
        EXPECT_EQ(logged(k.number, 0x33, 0x44).first, "") << "once per number";
        EXPECT_EQ(kernel_calls, 2u);
    }
    qor::testing::reset_log_state();
    EXPECT_NE(logged(73).first, "");
    EXPECT_EQ(logged(-73).first, "") << "-73 and 73 share their line";
}

// Exit prints nothing itself and leaves v0 alone; the value shows up in the stop reason. It is
// read as signed 32 bits, so 0xFFFFFFFE becomes -2.
TEST_F(Kernel, ExitStopsTheRunWithTheGamesValue) {
    struct Case {
        std::int32_t number;
        std::uint32_t a0;
        std::string stop;
    } cases[] = {{4, 7, "the game called Exit(7)"}, {-4, 0xFFFFFFFE, "the game called Exit(-2)"}};
    for (const Case& k : cases) {
        qor::testing::reset_log_state();
        c.gpr[reg_v0].lo = unset_v0;
        EXPECT_EQ(logged(k.number, k.a0), std::make_pair(std::string(), std::int64_t{unset_v0}));
        EXPECT_EQ(stop_reason(), k.stop);
        EXPECT_TRUE(stop_requested());
    }
}

// Runs each call once with the positive and once with the negative number, both from a fresh run,
// and compares the answer and the state that these calls can change. The one argument also serves
// as the address that call 75 writes to.
TEST_F(Kernel, NegativeNumbersServeTheSameCall) {
    for (std::int32_t n : {20, 22, 47, 62, 75, 112, 118, 122, 127}) {
        qor::testing::reset_run(table);
        const std::int64_t positive = syscall(c, n, 0x00200000);
        const std::uint32_t mask = intc_mask, stat = dmac_stat, word = read_guest_u32(0x00200000);
        // Without this the negative call would start from what the positive one left behind.
        qor::testing::reset_run(table);
        EXPECT_EQ(syscall(c, -n, 0x00200000), positive) << n;
        EXPECT_EQ(intc_mask, mask) << n;
        EXPECT_EQ(dmac_stat, stat) << n;
        EXPECT_EQ(read_guest_u32(0x00200000), word) << n;
    }
}

TEST_F(Kernel, VerboseRunsLogTheFirstCalls) {
    verbose_syscalls = true;
    // A sign-extended address; the log shows its low 32 bits, 80001234.
    c.gpr[reg_ra].lo = 0xFFFFFFFF80001234;
    EXPECT_EQ(logged(62, 1, 2, 3).first,
              "  syscall 62 at 00180000 (a0 00000001 a1 00000002 a2 00000003) from "
              "80001234\n");
    // The counter rises before the limit is tested: from 1998 the next call is number 1999 and is
    // logged, the one after is 2000 and is not.
    kernel_calls = 1998;
    EXPECT_EQ(logged(-62).first.substr(0, 13), "  syscall -62") << "call 1999";
    EXPECT_EQ(logged(62).first, "") << "call 2000";
    verbose_syscalls = false;
    // With the counter back at 0, silence can only come from the switch and not from the limit.
    kernel_calls = 0;
    EXPECT_EQ(logged(62).first, "");
}

// Installs the handler over call 116 itself: 0x174 is 372, and 372 mod 256 is 116. From then on
// the kernel must hand 116 to the game and not serve it.
TEST_F(Kernel, GameSystemCallsRunTheGamesHandler) {
    EXPECT_EQ(
        logged(116, 0x174, game_handler),
        std::make_pair(std::string("kernel: game system call 372 installed at 00110000\n"), std::int64_t{0}));
    // The table has one 4-byte word per number, so call 0x74 lies 0x1D0 bytes in.
    EXPECT_EQ(read_guest_u32(game_call_table + 4 * 0x74), game_handler) << "the number is taken mod 256";
    EXPECT_EQ(syscall(c, 116, 0x74, 0x00110100), 0x1234) << "the handler serves SetSyscall now";
    EXPECT_EQ(c.gpr[t0].lo, 0x99u);
    EXPECT_EQ(c.pc, syscall_pc + 4);
    EXPECT_EQ(c.gpr[reg_ra].lo, caller_ra);
    // Had the kernel served the second call, this word would now be 0x00110100.
    EXPECT_EQ(read_guest_u32(game_call_table + 4 * 0x74), game_handler) << "the kernel did not serve it";

    // Negative numbers reach the handler too; the caller's ra comes back zero-extended.
    c.gpr[t0].lo = 0;
    c.gpr[reg_ra].lo = 0xFFFFFFFF80001234;
    EXPECT_EQ(syscall(c, -116), 0x1234);
    EXPECT_EQ(c.gpr[t0].lo, 0x99u);
    EXPECT_EQ(c.gpr[reg_ra].lo, 0x80001234u);

    // A handler at the return sentinel returns at once and leaves v0.
    put_words(game_call_table + 4 * 62, {return_sentinel});
    // Had the kernel served call 62, v0 would be 0x777 and not the preset value.
    heap_end = 0x777;
    c.gpr[reg_v0].lo = unset_v0;
    EXPECT_EQ(syscall(c, 62), unset_v0);
    EXPECT_EQ(c.pc, syscall_pc + 4);
    // Calls that go to a game handler count too: one installation and three handled calls.
    EXPECT_EQ(kernel_calls, 4u);
}

// Both lists draw ids from one sequence, so the INTC list gets 1 and 3 and the DMAC list 2. The
// handler's argument comes from a3; the 0x77 in a2 is not kept.
TEST_F(Kernel, InterruptAndDmaHandlerLists) {
    EXPECT_EQ(
        logged(16, 2, 0x00104000, 0x77, 0xA0),
        std::make_pair(std::string("kernel: interrupt handler 00104000 for cause 2\n"), std::int64_t{1}));
    EXPECT_EQ(logged(-18, 5, 0x00104100, 0, 0xA1),
              std::make_pair(std::string("kernel: DMA handler 00104100 for cause 5\n"), std::int64_t{2}));
    EXPECT_EQ(syscall(c, 16, 2, 0x00104200, 0, 0xA2), 3) << "always at the end";
    auto ids = [](const std::vector<HandlerEntry>& list) {
        std::vector<std::int32_t> out;
        for (const HandlerEntry& e : list)
            out.push_back(e.id);
        return out;
    };
    ASSERT_EQ(ids(intc_handlers), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(intc_handlers[0].cause, 2u);
    EXPECT_EQ(intc_handlers[0].handler, 0x00104000u);
    EXPECT_EQ(intc_handlers[0].argument, 0xA0u);
    ASSERT_EQ(ids(dmac_handlers), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(dmac_handlers[0].argument, 0xA1u);

    // The id is looked up only in the list that the call belongs to; a miss changes nothing and
    // still answers 0.
    EXPECT_EQ(syscall(c, 19, 0, 1), 0) << "an INTC id in the DMAC list";
    EXPECT_EQ(ids(dmac_handlers), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(syscall(c, 17, 2, 1), 0);
    EXPECT_EQ(ids(intc_handlers), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(syscall(c, 19, 5, 2), 0);
    EXPECT_TRUE(dmac_handlers.empty());
    // Ids 1 and 2 are free by now, yet the new handler gets 4.
    EXPECT_EQ(syscall(c, 18, 1, 0x00104300), 4) << "ids are never reused";
}

// INTC calls change bit n of intc_mask, DMAC calls bit 16 + n of dmac_stat, and neither touches
// the other word. Cause 40 counts as 8, giving 0x00F0 | 0x0100 = 0x01F0. Disabling channel 36
// means 4, so bit 20 goes and 0x00F00000 becomes 0x00E00000.
TEST_F(Kernel, InterruptAndDmaMasks) {
    struct Case {
        std::int32_t number;
        std::uint32_t a0;
        std::uint32_t intc, dmac; // the words after the call, from 0x00F0 and 0x00F00000
    } cases[] = {
        {20, 2, 0x00F4, 0x00F00000},      {26, 32 + 8, 0x01F0, 0x00F00000}, {21, 4, 0x00E0, 0x00F00000},
        {27, 5, 0x00D0, 0x00F00000},      {22, 2, 0x00F0, 0x00F40000},      {28, 8, 0x00F0, 0x01F00000},
        {23, 32 + 4, 0x00F0, 0x00E00000}, {29, 7, 0x00F0, 0x00700000},
    };
    for (const Case& k : cases) {
        // Starting from four set bits in each word lets the disable cases show that only one bit
        // is cleared.
        intc_mask = 0x00F0;
        dmac_stat = 0x00F00000;
        EXPECT_EQ(syscall(c, k.number, k.a0), 1) << k.number;
        EXPECT_EQ(intc_mask, k.intc) << k.number;
        EXPECT_EQ(dmac_stat, k.dmac) << k.number;
    }
}

// A stack address of 0xFFFFFFFF puts the stack at the end of RAM: 0x02000000 - 0x10000 =
// 0x01FF0000, and the call answers the stack's end. A heap size of 0xFFFFFFFF runs the heap up to
// that stack, so call 60 has to come before call 61.
TEST_F(Kernel, MainThreadAndHeapSetUp) {
    EXPECT_EQ(
        logged(60, 0x00280000, 0xFFFFFFFF, 0x10000),
        std::make_pair(std::string("kernel: main thread set up (stack 01FF0000 + 10000, gp 00280000)\n"),
                       std::int64_t{0x2000000}));
    // This reference must not be used after the resize at the end of the test, which destroys the
    // thread.
    const GuestThread& main = *guest_threads[1];
    EXPECT_EQ(main.stack, 0x1FF0000u);
    EXPECT_EQ(main.stack_size, 0x10000u);
    EXPECT_EQ(main.gp, 0x00280000u);
    EXPECT_EQ(logged(61, 0x00200000, 0xFFFFFFFF),
              std::make_pair(std::string("kernel: heap 00200000-01FF0000\n"), std::int64_t{0x1FF0000}));
    EXPECT_EQ(heap_start, 0x00200000u);
    EXPECT_EQ(syscall(c, 62), 0x1FF0000);
    // With a plain size the end is start plus size, and the main stack plays no part.
    EXPECT_EQ(syscall(c, 61, 0x00300000, 0x4000), 0x00304000);
    EXPECT_EQ(syscall(c, 62), 0x00304000);
    EXPECT_EQ(syscall(c, 60, 0, 0x01000000, 0x8000), 0x01008000);
    EXPECT_EQ(main.stack, 0x01000000u);

    // Results are sign-extended from 32 bits.
    EXPECT_EQ(syscall(c, 61, 0x80000000, 0x10), std::int64_t{-0x7FFFFFF0});
    guest_threads.resize(1); // no main thread: the heap ends at 0
    EXPECT_EQ(syscall(c, 61, 0x00200000, 0xFFFFFFFF), 0);
}

// Call 75 writes the configuration word to guest memory and call 74 reads a new one from there.
// Both answer 0 even when the address is refused.
TEST_F(Kernel, OsdConfiguration) {
    EXPECT_EQ(syscall(c, 75, 0x00200000), 0);
    EXPECT_EQ(read_guest_u32(0x00200000), 0x00012010u) << "English";
    put_words(0x00200004, {0x00012345});
    EXPECT_EQ(syscall(c, 74, 0x00200004), 0);
    EXPECT_EQ(osd_config, 0x00012345u);
    // The four bytes would reach 0x02000002, past the end of RAM at 0x02000000, so the old
    // configuration stays.
    EXPECT_EQ(syscall(c, 74, 0x01FFFFFE), 0) << "a word that does not lie in RAM";
    EXPECT_EQ(osd_config, 0x00012345u);
    EXPECT_EQ(syscall(c, 75, 0x01FFFFFE), 0);
    EXPECT_EQ(syscall(c, 75, 0x20200000), 0) << "the mirror of RAM";
    // The word held 0x00012010 before, so the new value shows that the write through the mirror
    // arrived here.
    EXPECT_EQ(read_guest_u32(0x00200000), 0x00012345u);
}

// The cases share one run and depend on their order: the IMR is read, written and read back, and
// SIF registers are set before they are read.
TEST_F(Kernel, GsAndSifRegistersAndPlainAnswers) {
    qor::testing::RecordingGs gs;
    struct Case {
        std::int32_t number;
        std::uint32_t a0, a1;
        std::int64_t v0;
        std::string line;
    } cases[] = {
        {112, 0, 0, 0, ""},                          // GsGetIMR before any write
        {113, 0xFF00, 0, 0, ""},                     // GsPutIMR
        {112, 0, 0, 0xFF00, ""},                     //
        {122, 4, 0, 0x60000, ""},                    // SifGetReg of the flag register without a value
        {121, 0x80000002, 5, 0, ""},                 // SifSetReg
        {122, 0x80000002, 0, 5, ""},                 //
        {122, 3, 0, 0, ""},                          // never set
        {121, 4, 9, 0, ""},                          //
        {122, 4, 0, 0x60000, ""},                    // the flag register answers its own value
        {118, 0, 0, -1, ""},                         // SifDmaStat
        {124, 0, 0, -1, ""},                         // Deci2Call
        {100, 0, 0, 0, ""},                          // FlushCache
        {-104, 0, 0, 0, ""},                         // iFlushCache
        {127, 0, 0, 0x2000000, ""},                  // GetMemorySize
        {120, 0, 0, unset_v0, ""},                   // SifSetDChain
        {115, 0x00200000, 0x00200010, unset_v0, ""}, // SetVSyncFlag
        {2, 1, 2, unset_v0, "kernel: SetGsCrt(interlace 1, mode 2, field 0)\n"},
    };
    for (const Case& k : cases) {
        // Reset for each case, so calls that leave v0 alone can be told from calls that answer 0.
        c.gpr[reg_v0].lo = unset_v0;
        EXPECT_EQ(logged(k.number, k.a0, k.a1), std::make_pair(k.line, k.v0)) << k.number;
    }
    // Three accesses for the three IMR calls; the other calls never reach the GS.
    EXPECT_EQ(gs.take_calls(), "read 12001010 field 0\nwrite 12001010 = FF00 (8)\nread 12001010 field 0\n");
    // SIF register 0x80000002 is kept among the hardware registers under the key 0x70000002.
    EXPECT_EQ(hw_registers[0x70000002], 5u);
    EXPECT_EQ(vsync_flag_address, 0x00200000u);
    EXPECT_EQ(vsync_csr_address, 0x00200010u);
}

// The GS holds the only copy of the IMR: what the game stores is what call 112 reads, and what
// call 113 writes is what the game loads. The last check makes sure no second copy appears in
// hw_registers.
TEST_F(Kernel, GsImrCallsAndTheGamesOwnImrStoresActOnTheGsOneValue) {
    qor::testing::RecordingGs gs;
    hw_write(&c, 0x12001010, 0x0000FF00, 8); // the game's own 64-bit store
    EXPECT_EQ(syscall(c, 112), 0xFF00);
    EXPECT_EQ(syscall(c, 113, 0x300), 0);
    EXPECT_EQ(hw_read(&c, 0x12001010, 8), 0x300u);
    EXPECT_EQ(gs.take_calls(), "write 12001010 = FF00 (8)\n"
                               "read 12001010 field 0\n"
                               "write 12001010 = 300 (8)\n"
                               "read 12001010 field 0\n");
    EXPECT_FALSE(hw_registers.contains(0x12001010));
}

// The transfer call answers 1 with or without the log. With it, each 16-byte entry gives one line:
// source, IOP address, size in decimal and attributes in hex, so a size word of 0x40 prints as 64
// bytes.
TEST_F(Kernel, SifTransferListsAreLoggedOnlyWhenAsked) {
    auto prepare = [] {
        put_words(0x00200000, {0x00300000, 0x00001000, 0x40, 0x1, 0x00300040, 0x00001040, 0x80, 0x2});
        // The last 16 bytes of RAM, so exactly one entry fits there.
        put_words(0x01FFFFF0, {0xA, 0xB, 0xC, 0xD});
        // Offset 0x3FF0 is the last entry of the 16 KB scratchpad, which the test reaches as
        // 0x7000FFF0. The bytes are little-endian words: 0x10, 0x20, 0x30 and 4.
        std::memcpy(scratchpad + 0x3FF0, "\x10\0\0\0\x20\0\0\0\x30\0\0\0\x04\0\0\0", 16);
        refresh_count = 12;
    };
    prepare();
    EXPECT_EQ(logged(119, 0x00200000, 2), std::make_pair(std::string(), std::int64_t{1}));

    qor::testing::reset_run(table); // the switch is read again at the next first call
    prepare();
    ::setenv("QOR_SIF_LOG", "1", 1);
    // Reads the environment once; the later calls still log although the variable is unset again
    // right after the first.
    qor::read_runtime_switches();
    const std::string first = logged(119, 0x00200000, 2).first;
    ::unsetenv("QOR_SIF_LOG");
    EXPECT_EQ(first, "sif: vblank 12 dma 00300000 -> IOP 00001000, 64 bytes, attr 1\n"
                     "sif: vblank 12 dma 00300040 -> IOP 00001040, 128 bytes, attr 2\n");
    EXPECT_EQ(logged(119, 0x7000FFF0, 1).first,
              "sif: vblank 12 dma 00000010 -> IOP 00000020, 48 bytes, attr 4\n")
        << "an entry in the scratchpad";
    EXPECT_EQ(logged(119, 0x01FFFFF0, 5).first,
              "sif: vblank 12 dma 0000000A -> IOP 0000000B, 12 bytes, attr D\n")
        << "the second entry would end beyond RAM";
    EXPECT_EQ(logged(119, 0x00200000, 0).first, "");
    // 1000 entries take 16000 bytes and lie well inside RAM, so it is the limit and not the end of
    // memory that stops the log.
    const std::string many = logged(119, 0x00100000, 1000).first;
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 32) << "at most 32 entries";
}

} // namespace
