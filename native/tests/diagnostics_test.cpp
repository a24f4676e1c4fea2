// Host input's diagnostics: the dump schedule, the dumps of each refresh as a recording GS sees them,
// the menu text patch on guest RAM and the performance lines from set counters.
#include "native/base/clock.h"
#include "native/base/guest_memory.h"
#include "native/base/switches.h"
#include "native/hw/gif.h"
#include "native/hw/vif1.h"
#include "native/input/diagnostics.h"
#include "native/input/host_input.h"
#include "native/kernel/threads.h"
#include "native/tests/output_lines.h"
#include "native/tests/recording_gs.h"
#include "native/tests/runtime_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace qor;
namespace fs = std::filesystem;

// An offset is the time in refreshes at 60 a second, less one: 1.5 s gives 90 - 1 = 89. The
// entries of QOR_DUMP_AT come before those of QOR_SHOT_AT and are not sorted by time, so "2,1"
// stays 119, then 59. Empty items between commas are dropped.
TEST(DumpSchedule, ItemsBecomeEntriesInTheOrderOfTheVariables) {
    struct Case {
        const char* dump_at;
        const char* shot_at;
        std::vector<DumpEntry> entries;
    } cases[] = {
        {"1.5,,3", "", {{89, ".cache/native/at_1.5.bmp", false}, {179, ".cache/native/at_3.bmp", false}}},
        {"", "2,1", {{119, ".cache/native/shot_2.bmp", true}, {59, ".cache/native/shot_1.bmp", true}}},
        {"4", "4", {{239, ".cache/native/at_4.bmp", false}, {239, ".cache/native/shot_4.bmp", true}}},
        // An item keeps its text as typed; a number that is not finite reads as 0.
        {" 2 ", "", {{119, ".cache/native/at_ 2 .bmp", false}}},
        {"nan,inf", "", {{0, ".cache/native/at_nan.bmp", false}, {0, ".cache/native/at_inf.bmp", false}}},
        {",", ",,", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("'{}' '{}'", c.dump_at, c.shot_at));
        const std::vector<DumpEntry> got = parse_dump_schedule(c.dump_at, c.shot_at);
        // Has to stop the test when the counts differ, since the loop indexes both lists by the
        // size of one.
        ASSERT_EQ(got.size(), c.entries.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].offset, c.entries[i].offset) << i;
            EXPECT_EQ(got[i].path, c.entries[i].path) << i;
            EXPECT_EQ(got[i].screenshot, c.entries[i].screenshot) << i;
        }
    }
}

// Refreshes of host input in a working folder of their own, the environment set for the test.
class Diagnostics : public ::testing::Test {
protected:
    // The dump paths are relative, such as .cache/native/at_1.bmp, so the process moves into a
    // fresh folder for the test.
    void SetUp() override {
        folder = qor::testing::fresh_folder("diagnostics");
        previous_folder = fs::current_path();
        fs::current_path(folder);
    }
    void TearDown() override {
        fs::current_path(previous_folder);
        for (const char* name :
             {"QOR_DUMP_EVERY", "QOR_DUMP_AT", "QOR_SHOT_AT", "QOR_PRIMLOG_AT", "QOR_FAST_BOOT"})
            ::unsetenv(name);
        // Unsetting the variables is not enough: the runtime keeps the switches it has read, and
        // without this the next test would still run with them.
        read_runtime_switches();
    }
    // The environment is set first, so that the run reset after it begins with these switches.
    void start(std::initializer_list<std::pair<const char*, const char*>> variables) {
        for (auto [name, value] : variables)
            ::setenv(name, value, 1);
        qor::testing::reset_run(nullptr);
    }
    // Runs refreshes up to the last; the GS calls by refresh, and the log lines.
    std::map<std::uint64_t, std::string> refreshes_to(std::uint64_t last) {
        std::map<std::uint64_t, std::string> calls;
        ::testing::internal::CaptureStdout();
        // Goes on from the current refresh_count, so a second call continues the run and a call
        // with a number already reached does nothing. A refresh without GS calls gets no entry; an
        // empty map means the GS was left alone.
        while (refresh_count < last) {
            ++refresh_count;
            refresh_input();
            if (std::string c = gs.take_calls(); !c.empty())
                calls[refresh_count] = c;
        }
        // Replaces the lines of the previous call, so a test sees only what was logged since then.
        log = qor::testing::lines_of(::testing::internal::GetCapturedStdout());
        return calls;
    }

    std::vector<std::string> perf_lines() const {
        std::vector<std::string> lines;
        for (const std::string& line : log)
            if (line.starts_with("perf:"))
                lines.push_back(line);
        return lines;
    }

    fs::path folder, previous_folder;
    qor::testing::RecordingGs gs;
    std::vector<std::string> log;
};

// Items given in seconds come one refresh before the full count, so 1, 2 and 2.5 s are refreshes
// 59, 119 and 149. QOR_DUMP_EVERY goes by multiples instead: every 2 s is 120 and 240. The
// primitive log is on from 179 (3 s) and off at 181, where two pages of GS memory are dumped as
// well.
TEST_F(Diagnostics, DumpsComeAtTheirRefreshes) {
    start({{"QOR_DUMP_EVERY", "2"}, {"QOR_DUMP_AT", "1,2.5"}, {"QOR_SHOT_AT", "2"}, {"QOR_PRIMLOG_AT", "3"}});
    gs.prim_log = "prim 1\nprim 2\n";
    const std::map<std::uint64_t, std::string> expected{
        {59, "dump .cache/native/at_1.bmp\n"},
        {119, "present-dump .cache/native/shot_2.bmp\n"},
        {120, "dump .cache/native/frame_2.bmp\n"},
        {149, "dump .cache/native/at_2.5.bmp\n"},
        {179, "primlog on\n"},
        {181, "primlog off\ndump-memory 0 8 512x448 psm 0 .cache/native/at_page0.bmp\n"
              "dump-memory 128 8 512x448 psm 0 .cache/native/at_page128.bmp\n"},
        {240, "dump .cache/native/frame_4.bmp\n"},
    };
    EXPECT_EQ(refreshes_to(250), expected);
    EXPECT_FALSE(fs::exists(folder / ".cache")) << "the dump folder is never made";

    // With the folder there, the primitive log is written into it.
    qor::testing::reset_diagnostics();
    // refreshes_to counts up from here, so without the reset the call below would have nothing to
    // run.
    refresh_count = 0;
    fs::create_directories(folder / ".cache/native");
    // 181 is the refresh that switched the primitive log off above, and the file is expected by
    // then.
    refreshes_to(181);
    EXPECT_EQ(qor::testing::file_text(folder / ".cache/native/primlog.txt"), gs.prim_log);
}

// Refreshes before the menu do not count towards the schedule, however many there are.
TEST_F(Diagnostics, WithFastBootTheScheduleWaitsForTheMainMenu) {
    start({{"QOR_FAST_BOOT", "1"}, {"QOR_DUMP_AT", "0.5"}, {"QOR_PRIMLOG_AT", "1"}});
    EXPECT_EQ(refreshes_to(400), (std::map<std::uint64_t, std::string>{}));
    // Set between two calls, so refresh 401 is the first that can see it, and script_mark has to
    // hold that number. The offsets count from there: 401 + 29 = 430 for the dump and 401 + 59 =
    // 460 for the primitive log, off again two refreshes later.
    menu_music_started = true;
    const auto calls = refreshes_to(500);
    ASSERT_EQ(script_mark, 401u);
    // Script clock 29 (0.5 s) and 59 (1 s).
    EXPECT_EQ(calls, (std::map<std::uint64_t, std::string>{
                         {430, "dump .cache/native/at_0.5.bmp\n"},
                         {460, "primlog on\n"},
                         {462, "primlog off\ndump-memory 0 8 512x448 psm 0 .cache/native/at_page0.bmp\n"
                               "dump-memory 128 8 512x448 psm 0 .cache/native/at_page128.bmp\n"},
                     }));
}

constexpr std::string_view calibrate = "Calibrate Display Offset";
constexpr std::string_view adjust = "Adjust the picture's alignment";

// With terminated false the byte after the text keeps its value, which lets a test run the text
// straight into other bytes.
void put(std::uint32_t address, std::string_view text, bool terminated = true) {
    std::memcpy(guest_ram + address, text.data(), text.size());
    if (terminated)
        guest_ram[address + text.size()] = 0;
}

// Built with an explicit length, so zero bytes are part of the result and padding can be compared.
std::string bytes_at(std::uint32_t address, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(guest_ram + address), n);
}

// Places the texts in guest RAM as the game would and looks at them just before the first patch,
// after it and after the second.
TEST_F(Diagnostics, TheMenuTextsAreRelabelledEveryTenSecondsFromRefresh300) {
    start({});
    put(0x00100000, calibrate);
    // An odd address: the search must not depend on the text's alignment.
    put(0x00180007, calibrate);
    // The help text without a terminator, then more text.
    put(0x00200000, adjust, false);
    // With no zero byte near, a patch that ran on to the end of the string would show in these
    // bytes.
    std::memset(guest_ram + 0x00200000 + adjust.size(), 'x', 300);
    refreshes_to(299);
    EXPECT_EQ(bytes_at(0x00100000, calibrate.size()), calibrate);
    refreshes_to(300);

    // The new label has 17 characters and the old one 24, so 7 zero bytes fill the rest and
    // nothing of the old text is left behind.
    const std::string graphics = std::string("Graphics Settings") + std::string(calibrate.size() - 17, '\0');
    EXPECT_EQ(bytes_at(0x00100000, calibrate.size() + 1), graphics + '\0');
    EXPECT_EQ(bytes_at(0x00180007, calibrate.size() + 1), graphics + '\0');
    // At most 128 bytes change; the text after them stays.
    const std::string display = "Display and picture settings.";
    // 29 characters of new text and 99 zeros make up the 128 bytes; the two bytes after them must
    // still be x.
    EXPECT_EQ(bytes_at(0x00200000, 130), display + std::string(128 - display.size(), '\0') + "xx");
    // The label was patched in two places but has one line, with the lower address: a kind of text
    // is logged once.
    EXPECT_EQ(
        log,
        (std::vector<std::string>{
            R"(menu text at 00100000: "Calibrate Display Offset" -> "Graphics Settings")",
            R"(menu text at 00200000: "Adjust the picture's alignment" -> "Display and picture settings.")",
        }));
    // The game writes its text again: patched again ten seconds later, with no new line.
    put(0x00100000, calibrate);
    // 900 is 300 + 600, the next patch at 60 refreshes a second. log now holds only the lines
    // since refresh 300.
    refreshes_to(900);
    EXPECT_EQ(bytes_at(0x00100000, calibrate.size()), graphics);
    for (const std::string& line : log)
        EXPECT_EQ(line.find("menu text"), std::string::npos) << line;
}

// Tries the last place that is patched and the first that is not, for RAM of full size and for a
// very small one.
TEST(MenuTextPatch, OnlyTextsBeginningBelowTheScanEndArePatched) {
    // 0x1FFFF80 is 128 bytes short of 32 MB, and 128 bytes is the most a patch changes. The
    // label's 24 characters are taken off as well, so a text beginning at end - 1 is patched and
    // one at end is not. In 60 bytes the border is 60 - 24 = 36.
    const std::size_t end = 0x1FFFF80 - calibrate.size();
    // RAM of 60 bytes is shorter than one step of the wide search: every place is looked at one by one.
    struct Case {
        std::size_t size, at;
        bool patched;
    } cases[] = {{ee_ram_size, 0, true},
                 {ee_ram_size, 0x1234567, true},
                 {ee_ram_size, end - 1, true},
                 {ee_ram_size, end, false},
                 {60, 0, true},
                 {60, 35, true},
                 {60, 36, false}};
    qor::testing::reset_run(nullptr);
    ::testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        std::vector<std::uint8_t> ram(c.size, 0);
        // The min keeps the copy inside the buffer. In the rows above the text fits whole; at 36
        // of 60 its 24 bytes end exactly with the buffer.
        std::memcpy(ram.data() + c.at, calibrate.data(), std::min(calibrate.size(), c.size - c.at));
        patch_menu_texts(ram.data(), ram.size());
        EXPECT_EQ(std::memcmp(ram.data() + c.at, "Graphics", 8) == 0, c.patched) << c.size << " " << c.at;
    }
    ::testing::internal::GetCapturedStdout();
}

// The clock and counters the performance lines read, set by the test.
std::int64_t counter_now = 0;
std::uint64_t cycles_now = 0;
std::int64_t idle_now = 0;
std::uint64_t native_now = 0;

// Sets clock, counters and statistics by hand, so the figures in the lines can be worked out. A
// window is 600 refreshes, and its values are differences from the window before, which is why the
// second part adds to the counters.
TEST_F(Diagnostics, PerformanceLinesDescribeEachWindowOf600Refreshes) {
    start({});
    qor::testing::use_clock({[] { return counter_now; }, [] { return cycles_now; }});
    install_run_counters({[] { return idle_now; }, [] { return native_now; }});
    const std::int64_t frequency = clock_frequency;
    // One tick is a microsecond, so 600,000 ticks over 600 refreshes read as 1.0 ms.
    clock_frequency = 1'000'000;
    GuestThread& main_thread = qor::testing::add_main_thread(GuestThreadStatus::ready);
    main_thread.context.pc = 0x00100000;
    // Thread 2 waits on semaphore 3 and thread 3 sleeps without one; the threads line ends their
    // entries with "s3" and "sleep".
    for (auto [id, pc, semaphore, sleeping] :
         {std::tuple{2, 0x00200010u, 3, false}, std::tuple{3, 0x00200020u, -1, true}}) {
        auto t = std::make_unique<GuestThread>();
        t->id = id;
        t->active = true;
        t->status = GuestThreadStatus::wait;
        t->context.pc = pc;
        t->semaphore = semaphore;
        t->sleeping = sleeping;
        guest_threads.push_back(std::move(t));
    }
    // Inactive, so it must not appear in the threads line.
    guest_threads.push_back(std::make_unique<GuestThread>()); // a slot never handed out

    // The first window: lines 2 to 7, from the counters since start.
    counter_now = 5'000'000;
    cycles_now = 50'000'000;
    idle_now = 600'000;
    // With no earlier sample there is no cycle rate yet, so time in game code still reads 0.0 ms
    // in the first window. Game frames read 0.0 too, despite the 50 changes set below.
    native_now = 1'000'000;
    // 300,000 ticks over 600 refreshes are 0.50 ms, and 60 long waits are the 0.1 in parentheses.
    gs.stats.wait_time_by_kind[0] = 300'000;
    gs.stats.long_waits_by_kind[0] = 60;
    gs.stats.shaded_pixels = 600'000'000;
    gs.stats.dispfb1_changes = 50;
    gs.stats.textures_with_changed_pages = 4;
    gif_stats.vertices = 1200;
    gs.page_stats = " page 3: 10 px";
    refreshes_to(600);
    EXPECT_EQ(perf_lines(),
              (std::vector<std::string>{
                  "perf:   game frames: 0.0 per second (real time); textures with changed pages 4, of those "
                  "unchanged bytes 0",
                  "perf:   GS waits per refresh: texture 0.50 ms (0.1) upload 0.00 ms (0.0) palette 0.00 ms "
                  "(0.0) display 0.00 ms (0.0) full 0.00 ms (0.0); shaded 1000, written 0 thousand pixels "
                  "per refresh; direct copies 0.0",
                  "perf:   threads t1:2@00100000 t2:4@00200010 s3 t3:4@00200020 sleep; idle 1.0 ms, in game "
                  "code 0.0 ms, in VU1 0.0 ms per refresh (both with the GS work they start)",
                  "perf:   targets page 3: 10 px",
                  "perf:   gpu: not started (no primitive drawn yet)",
                  "perf:   per refresh: 2 GIF vertices, 0 drawing kicks, 0 XGKICKs, 0 VU1 runs",
              }));

    // The second window: ten seconds of the clock, 1e8 time-stamp cycles.
    counter_now += 10'000'000;
    // 1e8 cycles in 1e7 ticks make 10 cycles a microsecond. By that rate the 30,000,000 cycles in
    // game code are 3 s, or 5.0 ms a refresh, and the 6,000,000 of VU1 are 1.0 ms.
    cycles_now += 100'000'000;
    idle_now += 3'000'000;
    native_now += 30'000'000;
    vif1_stats.vu1_ticks += 6'000'000;
    gs::Stats& s = gs.stats;
    s.setup_time += 1'200'000;
    s.texture_time += 600'000;
    // Printed as the window's total, not per refresh, as are the changed and unchanged textures.
    s.texture_decodes += 42;
    s.present_time += 300'000;
    s.transfer_time += 60'000;
    s.wait_time += 1'800'000;
    s.triangles += 6000;
    // 1799 / 600 is just under 3 and prints as 2: these counts drop the fraction. The 1199 VU1
    // runs below print as 1 for the same reason.
    s.sprites += 1799;
    // 599 changes in ten seconds give the 59.9 game frames per second.
    s.dispfb1_changes += 599;
    s.textures_with_changed_pages += 7;
    s.unchanged_textures += 3;
    // The index picks the column of the waits line: 0 is texture, 2 palette and 4 full. The 6,000
    // ticks of the last are 0.01 ms a refresh.
    s.wait_time_by_kind[0] += 600'000;
    s.wait_time_by_kind[2] += 300'000;
    s.wait_time_by_kind[4] += 6'000;
    s.long_waits_by_kind[0] += 60;
    s.long_waits_by_kind[4] += 600;
    // Shown in thousands per refresh: 1.2e9 / 600 is 2,000,000 pixels, printed as 2000.
    s.shaded_pixels += 1'200'000'000;
    s.pixels += 300'000'000;
    s.direct_copies += 180;
    gif_stats.vertices += 60'000;
    gif_stats.kicks += 30'000;
    gif_stats.xgkicks += 600;
    vif1_stats.vu1_runs += 1199;
    // Changes the main thread's entry from t1:2 to t1:1, so the line shows the status at the time
    // it is written.
    main_thread.status = GuestThreadStatus::run;
    // With no page statistics the targets line still comes, without anything after the word.
    gs.page_stats = "";
    refreshes_to(1200);
    EXPECT_EQ(perf_lines(),
              (std::vector<std::string>{
                  "perf: vblank 1200, 60.0 refreshes/s; per refresh: total 16.7 ms, GS set-up 2.0 ms "
                  "(textures 1.0 ms, 42 decodes), present 0.5 ms, transfers 0.1 ms, waiting for GS workers "
                  "3.0 ms, 10 tris 2 sprites",
                  "perf:   game frames: 59.9 per second (real time); textures with changed pages 7, of those "
                  "unchanged bytes 3",
                  "perf:   GS waits per refresh: texture 1.00 ms (0.1) upload 0.00 ms (0.0) palette 0.50 ms "
                  "(0.0) display 0.00 ms (0.0) full 0.01 ms (1.0); shaded 2000, written 500 thousand pixels "
                  "per refresh; direct copies 0.3",
                  "perf:   threads t1:1@00100000 t2:4@00200010 s3 t3:4@00200020 sleep; idle 5.0 ms, in game "
                  "code 5.0 ms, in VU1 1.0 ms per refresh (both with the GS work they start)",
                  "perf:   targets",
                  "perf:   gpu: not started (no primitive drawn yet)",
                  "perf:   per refresh: 100 GIF vertices, 50 drawing kicks, 1 XGKICKs, 1 VU1 runs",
              }));
    // The clock and its frequency are global; later tests in this program would otherwise go on
    // with the test's values.
    clock_frequency = frequency;
    qor::testing::use_clock({});
}

} // namespace
