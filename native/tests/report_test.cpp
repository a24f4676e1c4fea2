// The end-of-run report written in this process: its lines from the run's counters, and its debug files.
#include "native/run/report.h"

#include "native/audio/audio.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/core/interrupts.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/gif.h"
#include "native/hw/vif1.h"
#include "native/iop/disc_files.h"
#include "native/iop/hooks.h"
#include "native/kernel/kernel.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

using namespace qor;
using qor::testing::file_text;
using qor::testing::lines_match;
using qor::testing::lines_of;
using qor::testing::report_section;
using qor::testing::TestFunction;

// The plain places run from 00100000 to 00100740 (29 steps of 40 hex), well below the traced
// functions, so an address in the output tells which kind of function was entered.
constexpr std::uint32_t first_place = 0x00100000;
// More than the 24 places the log lists, so that the cut-off is exercised as well as the order.
constexpr std::uint32_t place_count = 30;
constexpr std::uint32_t place_step = 0x40;
constexpr std::uint32_t traced_a = 0x00110000;
constexpr std::uint32_t traced_b = 0x00110100;

std::uint32_t place(std::uint32_t i) {
    return first_place + place_step * i;
}

// Drives the report in-process: tests enter hand-made functions or set the runtime's global
// counters directly, then capture what write_report prints. The code library is loaded once for
// the suite; counters and working folder are renewed for each test.
class Report : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qor::testing::TestPackage package;
        // Each function goes straight to the return sentinel, so one run_guest call makes exactly
        // one entry and the tests can choose the counts freely.
        for (std::uint32_t i = 0; i < place_count; ++i)
            package.functions.push_back({.address = place(i), .next_pc = return_sentinel});
        // Built with traced entries: each reports its own start.
        for (std::uint32_t a : {traced_a, traced_b})
            package.functions.push_back({.address = a, .next_pc = return_sentinel, .cop0_word = a});
        table = qor::testing::load_test_package(package,
                                                qor::testing::fresh_folder("report_code") / "qorcode.so");
    }
    void SetUp() override {
        qor::testing::reset_run(table);
        // These are globals the report prints. Values left by one test would appear in the lines
        // expected by the next.
        vif1_stats = {};
        gif_stats = {};
        gs_register_writes = {};
        rpc_calls = 0;
        rpc_call_counts.clear();
        disc_reads = intc_stat = intc_mask = intc_pending = vif1_mark = 0;
        // Must be saved before the working folder changes below; TearDown goes back to it.
        previous = fs::current_path();
        work = qor::testing::fresh_folder("report");
        fs::current_path(work); // debug files go below the working folder
    }
    void TearDown() override {
        fs::current_path(previous);
        ::unsetenv("QOR_DUMP_RAM");
        ::unsetenv("QOR_LOG_WAITS");
    }
    // Enters the function at pc the given number of times. The pc is set again before each run
    // because the previous run left it at the function's exit.
    static void enter(std::uint32_t pc, int times = 1) {
        GuestContext c;
        reset_context(c);
        for (int i = 0; i < times; ++i) {
            c.pc = pc;
            run_guest(c);
        }
    }
    static std::string report() {
        ::testing::internal::CaptureStdout();
        write_report();
        return ::testing::internal::GetCapturedStdout();
    }
    void make_debug_folder() const { fs::create_directories(work / ".cache" / "native"); }
    fs::path debug_file(const char* name) const { return work / ".cache" / "native" / name; }
    // A thread's id is its slot, so missing lower slots are filled with default threads first. The
    // table holds pointers, so a returned reference stays valid while later calls grow the table.
    GuestThread& add_thread(std::size_t slot) {
        while (guest_threads.size() <= slot)
            guest_threads.push_back(std::make_unique<GuestThread>());
        GuestThread& t = *guest_threads[slot];
        t.id = static_cast<std::int32_t>(slot);
        t.active = true;
        return t;
    }
    // The address is masked as a guest address and the word is stored in the host's byte order.
    static void put_word(std::uint32_t address, std::uint32_t word) {
        std::memcpy(guest_ram + (address & guest_address_mask), &word, 4);
    }

    static inline const QorCodeTable* table = nullptr;
    fs::path previous;
    fs::path work;
};

// Counts cycle from 1 to 7 over the 30 places: place 0 is entered once, place 6 seven times, place
// 7 once again. That gives four or five places per count, enough ties to test the second sort key.
TEST_F(Report, MostEnteredPlacesFirstAndTheHigherAddressOnEqualCounts) {
    for (std::uint32_t i = 0; i < place_count; ++i)
        enter(place(i), static_cast<int>(i % 7) + 1);
    make_debug_folder();
    const std::vector<std::string> got = lines_of(report());

    std::string file;               // count 7 first, each count from the highest address down
    std::vector<std::string> lines; // the first 24 of them in the log
    // Builds the expected order by brute force, without a sort. Count 7 gives places 27, 20, 13
    // and 6, so 001006C0 comes first. Counts 7 to 3 fill 20 lines; count 2 has five places, of
    // which 29, 22, 15 and 8 fit. The cut at 24 thus falls inside a tie.
    for (std::uint32_t count = 7; count >= 1; --count)
        for (std::uint32_t i = place_count; i-- > 0;)
            if (i % 7 + 1 == count) {
                file += fmt::format("{:08X}\t{}\n", place(i), count);
                if (lines.size() < 24)
                    lines.push_back(fmt::format("    {:08X}: {}", place(i), count));
            }
    EXPECT_EQ(file_text(debug_file("entries.txt")), file);
    EXPECT_FALSE(fs::exists(debug_file("functions.txt"))); // nothing was traced

    auto heading = std::find(got.begin(), got.end(), "  distinct entry places: 30; most entered:");
    // Room for the heading, 24 places and the line after them. A missing heading gives a distance
    // of 0 and stops here too, before heading is dereferenced.
    ASSERT_GE(got.end() - heading, 26);
    EXPECT_EQ(std::vector<std::string>(heading + 1, heading + 25), lines);
    // The next section follows at once, so no 25th place was listed. Finding the text at position
    // 0 makes this a prefix test.
    EXPECT_EQ(heading[25].rfind("  VIF1: ", 0), 0u) << heading[25];
}

TEST_F(Report, FewerPlacesThanTheListHoldsAreAllListed) {
    enter(place(3), 2);
    enter(place(1), 1);
    const std::vector<std::string> got = report_section(report());
    auto heading = std::find(got.begin(), got.end(), "  distinct entry places: 2; most entered:");
    ASSERT_NE(heading, got.end());
    EXPECT_EQ(heading[1], "    001000C0: 2");
    EXPECT_EQ(heading[2], "    00100040: 1");
    EXPECT_EQ(heading[3].rfind("  VIF1: ", 0), 0u);
}

// The two files order the same counts differently: functions.txt puts 00110100 first because it
// reported first, while entries.txt puts 00110000 first with 3 entries against 2.
TEST_F(Report, TracedFunctionsInTheOrderOfTheirFirstReport) {
    enter(traced_b);
    enter(traced_a, 3);
    enter(traced_b);
    make_debug_folder();
    report();
    EXPECT_EQ(file_text(debug_file("functions.txt")), "00110100\t2\n00110000\t3\n");
    EXPECT_EQ(file_text(debug_file("entries.txt")), "00110000\t3\n00110100\t2\n");
}

TEST_F(Report, DebugFilesOnlyWhenTheirFolderExists) {
    ::setenv("QOR_DUMP_RAM", "1", 1);
    // The variable has to be set before this call, which is where the test has the switches read.
    read_runtime_switches();
    enter(traced_a);
    // A known non-zero word, so the dump is not compared with blank memory alone.
    put_word(0x00180000, 0xC0FFEE01);
    const std::string without = report();
    EXPECT_FALSE(fs::exists(work / ".cache")); // never created

    make_debug_folder();
    // Second report from the same state: nothing is entered in between, so the comparison below
    // also shows that writing a report does not use up its counters.
    const std::string with = report();
    EXPECT_TRUE(fs::exists(debug_file("entries.txt")));
    EXPECT_TRUE(fs::exists(debug_file("functions.txt")));
    const std::string ram = file_text(debug_file("ee-ram.bin"));
    // The comparison below reads ee_ram_size bytes of the file's text, so a shorter file has to
    // end the test here.
    ASSERT_EQ(ram.size(), ee_ram_size);
    EXPECT_EQ(std::memcmp(ram.data(), guest_ram, ee_ram_size), 0);

    // The folder changes the files, never the report.
    std::vector<std::string> a = report_section(without), b = report_section(with);
    ASSERT_GE(a.size(), 3u);
    a.erase(a.begin() + 2); // the "Ran" line carries the time
    b.erase(b.begin() + 2);
    EXPECT_EQ(a, b);
}

// Within vif1_stats and within gif_stats the values all differ, so two swapped fields of one
// record would break a line.
TEST_F(Report, EveryLineInItsPlaceWithTheCountersOfTheRun) {
    ::setenv("QOR_LOG_WAITS", "1", 1);
    // With this switch on, the wait log adds a line after the "Ran" line, empty here.
    read_runtime_switches();
    enter(place(0));
    stop_run("the game called Exit(%d)", 0);
    kernel_calls = 5;
    rpc_calls = 9;
    vif1_stats = {.codes = 11,
                  .interrupts = 2,
                  .microprogram_starts = 3,
                  .continued = 4,
                  .vu1_runs = 6,
                  .vu1_translated_calls = 5,
                  .vu1_untranslated_runs = 1};
    // The xgkicks count is kept with the GIF's counters but printed on the VU1 line, as "12
    // XGKICKs".
    gif_stats = {
        .tags = 7, .image_bytes = 4096, .prim_writes = 8, .vertices = 30, .kicks = 10, .xgkicks = 12};
    vif1_mark = 0x1234;
    intc_stat = 0x25;
    intc_mask = 0x0C;
    intc_pending = 1;
    disc_reads = 17;
    // Indexed by register number. Only the two registers with writes get a line, with the last
    // value as 16 hex digits.
    gs_register_writes.counts[0x00] = 8;
    gs_register_writes.last[0x00] = 0x1B;
    gs_register_writes.counts[0x4C] = 1;
    gs_register_writes.last[0x4C] = 0x0123456789ABCDEF;
    // The key holds the server in its upper 32 bits and the function in its lower ones. The
    // entries are added in the reverse of the order in which the report is expected to list them.
    rpc_call_counts[0x8000059Cull << 32 | 1] = 4;
    rpc_call_counts[0x80000001ull << 32 | 0] = 5;
    add_thread(1).status = GuestThreadStatus::ready;
    const std::uint8_t upload[40] = {};
    // Goes through the audio code instead of setting a counter: the 40 bytes must turn up on the
    // Sound line.
    audio::write_sound_ram(0x1000, upload, sizeof upload);
    EXPECT_TRUE(lines_match(
        report_section(report()),
        {
            "---",
            "Stopped: the game called Exit\\(0\\)",
            "Ran [0-9]+\\.[0-9] s: [0-9]+ refreshes, 1 entries into native game code, 5 kernel calls, 9 I/O "
            "calls",
            "", // the GS's wait log, empty
            "  distinct entry places: 1; most entered:",
            "    00100000: 1",
            "  VIF1: 11 codes, 2 interrupts requested, 3 VU1 starts \\(not run\\), mark 1234; INTC stat 0025 "
            "mask "
            "000C pending 0001; disc reads 17",
            "  VIF1: 4 commands continued across DMA transfers, 0 bytes still waiting",
            "  VU1: 6 runs, 5 translated calls, 1 without translated microcode, 12 XGKICKs",
            "GS event registers, last activity \\(F FINISH written, W CSR write, R CSR read, M IMR\\):",
            "  GS: 0 frames shown, 0 triangles, 0 sprites, 0 pixels \\(0 textured\\), 0 transfers \\(0 "
            "bytes\\), 0 "
            "unsupported",
            "  GIF: 7 tags, 4096 image bytes, 8 PRIM writes, 30 vertices \\(10 kicks\\)",
            "    GS reg 00: 8 writes, last 000000000000001B",
            "    GS reg 4C: 1 writes, last 0123456789ABCDEF",
            "  Sound: 40 bytes into sound RAM, 0 key-ons, 0 voice frames, 0 stream frames",
            "  rpc server 80000001 function 0: 5 calls",
            "  rpc server 8000059C function 1: 4 calls",
            "  thread 1: status 2, priority 0, at 00000000 \\(called from 00000000\\)",
        }));
}

// Covers the note after a waiting thread and the extra lines for a thread whose pc is wait_loop.
// Those lines follow pointers from the thread's registers into guest RAM, so the last two threads
// hold addresses near its end.
TEST_F(Report, ThreadTableWithWhatEachThreadWaitsFor) {
    constexpr std::uint32_t wait_loop = 0x00245830;
    constexpr std::uint32_t target = 0x00300000, obj = 0x00301000, o380 = 0x00302000;
    // Returns std::ref because a lambda's deduced return type drops the reference; the callers
    // must change the thread in the table, not a copy.
    auto thread_at = [&](std::size_t slot, std::uint32_t pc, GuestThreadStatus status,
                         std::int32_t priority) {
        GuestThread& t = add_thread(slot);
        t.status = status;
        t.priority = priority;
        t.context.pc = pc;
        t.context.gpr[reg_ra].lo = 0xFFFFFFFF00100010ull; // the low word is shown
        return std::ref(t);
    };
    thread_at(1, 0x00100020, GuestThreadStatus::run, 1);
    add_thread(2).active = false; // a deleted thread is not listed
    // Both reasons to wait are set, and only the semaphore is named. Its id 0 counts as a real
    // semaphore.
    GuestThread& both = thread_at(3, 0x00100030, GuestThreadStatus::wait, 4);
    both.semaphore = 0;
    both.sleeping = true;
    thread_at(4, 0x00100040, GuestThreadStatus::wait, 5).get().sleeping = true;
    // For the loop lines, v1 points to the record whose word at +20 is printed as the target, and
    // a3 points to the object.
    GuestThread& looping = thread_at(5, wait_loop, GuestThreadStatus::ready, 6);
    looping.context.gpr[reg_v1].lo = target;
    looping.context.gpr[reg_a3].lo = obj;
    put_word(target + 20, 0x00400000);
    // Words of the object are listed only when non-zero, in hex without padding. The one at +380
    // is itself a pointer, and the obj380 line shows two words from where it leads.
    put_word(obj + 0, 0x11);
    put_word(obj + 8, 0xFF);
    put_word(obj + 292, 7);
    put_word(obj + 376, 0xABCD);
    put_word(obj + 380, o380);
    put_word(obj + 400, 0x99); // beyond the words listed
    put_word(o380 + 1160, 1);
    put_word(o380 + 1168, 2);
    // Near the end of RAM: the object's first words are readable, its whole record is not.
    GuestThread& edge = thread_at(6, wait_loop, GuestThreadStatus::ready, 7);
    edge.context.gpr[reg_v1].lo = target;
    // 512 bytes before the end of RAM: the words at +292 and +376 still fit and read as 0, so the
    // loop line appears, but the object's word list is left out.
    edge.context.gpr[reg_a3].lo = 0x01FFFE00;
    // Its target beyond RAM: no loop line.
    GuestThread& outside = thread_at(7, wait_loop, GuestThreadStatus::ready, 8);
    // Adding 20 gives 02000004, past the 32 MiB of RAM. The object in a3 is still readable, so its
    // two lines appear without the loop line.
    outside.context.gpr[reg_v1].lo = 0x01FFFFF0;
    outside.context.gpr[reg_a3].lo = obj;

    std::vector<std::string> got = report_section(report());
    // Everything from the first thread line to the end is compared, so the thread table must also
    // be the last part of the report.
    auto first = std::find_if(got.begin(), got.end(),
                              [](const std::string& l) { return l.rfind("  thread ", 0) == 0; });
    EXPECT_TRUE(lines_match(
        std::vector<std::string>(first, got.end()),
        {
            "  thread 1: status 1, priority 1, at 00100020 \\(called from 00100010\\)",
            "  thread 3: status 4, priority 4, at 00100030 \\(called from 00100010\\) waiting for a "
            "semaphore",
            "  thread 4: status 4, priority 5, at 00100040 \\(called from 00100010\\) sleeping",
            "  thread 5: status 2, priority 6, at 00245830 \\(called from 00100010\\)",
            "    loop: v1=00300000 target=00400000 obj=00301000 state292=7 state376=0000ABCD",
            "    obj words: \\+0=11 \\+8=FF \\+292=7 \\+376=ABCD \\+380=302000",
            "    obj380=00302000 \\+1160=00000001 \\+1168=00000002",
            "  thread 6: status 2, priority 7, at 00245830 \\(called from 00100010\\)",
            "    loop: v1=00300000 target=00400000 obj=01FFFE00 state292=0 state376=00000000",
            "  thread 7: status 2, priority 8, at 00245830 \\(called from 00100010\\)",
            "    obj words: \\+0=11 \\+8=FF \\+292=7 \\+376=ABCD \\+380=302000",
            "    obj380=00302000 \\+1160=00000001 \\+1168=00000002",
        }));
}

} // namespace
