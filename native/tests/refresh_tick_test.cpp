// The refresh tick on an injected clock: pacing and turbo, the calibrated clock, the display patches,
// turbo's end, the script steps, the game-time limit and the vertical-blank words.
#include "native/core/refresh_tick.h"

#include "common/abi/game.h"
#include "frontkit/settings.h"
#include "native/audio/audio.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/core/cop0.h"
#include "native/core/display_patches.h"
#include "native/core/guest_threads.h"
#include "native/gs/gs.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/window.h"
#include "native/hw/ee_callbacks.h"
#include "native/kernel/kernel.h"
#include "native/run/run_options.h"
#include "native/run/runtime.h"
#include "native/run/scheduler.h"
#include "native/tests/game_window.h"
#include "native/tests/kernel_calls.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <unistd.h>

namespace {

using namespace qor;

constexpr std::int64_t ms = 1'000'000; // clock ticks are nanoseconds
constexpr std::int64_t us = 1'000;
constexpr std::int64_t day = 86'400'000 * ms;
// Refresh intervals as the tick computes them: 1e9 x 1001 / 60000 / turbo, truncated.
constexpr std::int64_t interval = 16'683'333;

// The injected clock: the counter in nanoseconds and a time-stamp counter made from it.
std::int64_t fake_now = 0;
std::uint64_t (*cycles_of_time)(std::int64_t) = nullptr;

std::int64_t fake_counter() {
    return fake_now;
}
std::uint64_t fake_cycles() {
    return cycles_of_time(fake_now);
}

// Four cycles a nanosecond: a scale that doubles represent exactly.
std::uint64_t four_per_ns(std::int64_t t) {
    return 1'000'000 + 4 * static_cast<std::uint64_t>(t);
}
std::uint64_t three_per_ns(std::int64_t t) {
    return 1'000'000 + 3 * static_cast<std::uint64_t>(t);
}
std::uint64_t frozen(std::int64_t) {
    return 5'000'000;
}
// Jumps back by a million cycles every 40 ms, as a counter read on another core might.
std::uint64_t stepping_back(std::int64_t t) {
    return 2'000'000'000 + 4 * static_cast<std::uint64_t>(t) -
           1'000'000 * static_cast<std::uint64_t>(t / (40 * ms));
}

std::string hex(std::uint64_t v) {
    return fmt::format("{:X}", v);
}

class RefreshTick : public ::testing::Test {
protected:
    void SetUp() override { start_at(1000 * ms, four_per_ns); }
    void TearDown() override {
        audio::shutdown();
        qor::testing::use_clock({});
        for (const char* name : {"QOR_BENCH_AT", "QOR_SAMPLE"})
            ::unsetenv(name);
        guest_threads.clear();
    }
    void start_at(std::int64_t t, std::uint64_t (*cycles)(std::int64_t)) {
        qor::testing::reset_run(nullptr);
        fake_now = t;
        cycles_of_time = cycles;
        qor::testing::use_clock({fake_counter, fake_cycles});
        qor::testing::reset_refresh(); // the first refresh is due at once
        gs::ApplySwitches(Settings{});
    }
    // Calls the tick every step of clock time until n more refreshes have happened; the clock times of
    // those refreshes.
    std::vector<std::int64_t> refreshes(std::uint64_t n, std::int64_t step = ms) {
        std::vector<std::int64_t> at;
        const std::uint64_t end = refresh_count + n;
        while (refresh_count < end) {
            const std::uint64_t before = refresh_count;
            refresh_tick();
            if (refresh_count != before)
                at.push_back(fake_now);
            fake_now += step;
        }
        return at;
    }
};

TEST_F(RefreshTick, SixHundredRefreshesTakeTheirGameTimeDividedByTheTurboFactor) {
    struct Case {
        double turbo;
        std::int64_t expected; // clock time from the first to the 601st refresh
    } cases[] = {
        {1.0, 600 * interval}, // 10.01 s
        {2.0, 600 * (interval / 2)},
        {8.0, 600 * (interval / 8)},
    };
    const std::int64_t step = 10 * us;
    for (const Case& c : cases) {
        start_at(1000 * ms, four_per_ns);
        turbo_factor = c.turbo;
        std::vector<std::int64_t> at = refreshes(601, step);
        const std::int64_t took = at.back() - at.front();
        EXPECT_GE(took, c.expected) << c.turbo;
        EXPECT_LT(took, c.expected + step) << c.turbo;
    }
    EXPECT_NEAR(static_cast<double>(600 * interval) / 1e9, 10.01, 1e-6);
}

TEST_F(RefreshTick, LateRefreshIsNotCaughtUp) {
    refreshes(10);
    fake_now += 500 * ms;
    const std::int64_t late = fake_now;
    refresh_tick();
    EXPECT_EQ(refresh_count, 11u); // one refresh for the whole stall
    refresh_tick();
    EXPECT_EQ(refresh_count, 11u); // and none right after it
    std::vector<std::int64_t> at = refreshes(3, 10 * us);
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_GE(at[i] - late, static_cast<std::int64_t>(i + 1) * interval) << i;
        EXPECT_LT(at[i] - late, static_cast<std::int64_t>(i + 1) * interval + 10 * us) << i;
    }
}

TEST_F(RefreshTick, ClockFollowsTheCounterWhateverTheTimeStampCounterDoes) {
    struct Case {
        const char* name;
        std::uint64_t (*cycles)(std::int64_t);
        double scale;     // once calibrated; negative: not looked at
        double tolerance; // of the clock against the counter, in ticks
    } cases[] = {
        {"4 cycles a ns", four_per_ns, 0.25, 0},
        {"3 cycles a ns", three_per_ns, 1.0 / 3, 2},
        {"frozen", frozen, 0, 0}, // never calibrates, so the counter itself keeps the clock going
        {"stepping back", stepping_back, -1, 1.0 * ms},
    };
    for (const Case& c : cases) {
        start_at(1000 * ms, c.cycles);
        EXPECT_EQ(clock_now(), fake_now) << c.name; // before any calibration
        std::vector<std::int64_t> at = refreshes(121, 100 * us);
        EXPECT_NEAR(static_cast<double>(at.back() - at.front()), 120.0 * interval, 100 * us + c.tolerance)
            << c.name;
        if (c.scale >= 0) {
            EXPECT_NEAR(qor::testing::clock_scale(), c.scale, 1e-9) << c.name;
        }
        for (std::int64_t later : {0 * ms, 3 * ms, 15 * ms}) {
            fake_now += later;
            EXPECT_NEAR(static_cast<double>(clock_now()), static_cast<double>(fake_now), c.tolerance)
                << c.name;
        }
    }
}

// Days into a run, neither the pacing nor the EE's cycle counter loses anything.
TEST_F(RefreshTick, CountersStayExactAfterDays) {
    start_at(40 * day + 123'456'789, four_per_ns);
    std::vector<std::int64_t> at = refreshes(601, 10 * us);
    EXPECT_GE(at.back() - at.front(), 600 * interval);
    EXPECT_LT(at.back() - at.front(), 600 * interval + 10 * us);
    EXPECT_EQ(clock_now(), fake_now);

    GuestContext c{};
    cop0_op(&c, 0x40024800); // mfc0 v0, Count
    const auto t = static_cast<unsigned __int128>(fake_now);
    const auto count = static_cast<std::uint32_t>(t * 294'912'000 / 1'000'000'000);
    EXPECT_EQ(c.gpr[reg_v0].lo,
              static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(count))));
}

TEST_F(RefreshTick, DisplayPatchesFollowTheSettings) {
    for (int aspect = 0; aspect < 4; ++aspect) {
        for (int framerate = 0; framerate < 2; ++framerate) {
            start_at(1000 * ms, four_per_ns);
            Settings s;
            s.aspect_ratio = aspect;
            s.framerate = framerate;
            gs::ApplySwitches(s);
            for (const PatchedWord& w : widescreen_values)
                write_guest_u32(w.address, w.original);
            for (const PatchedImmediate& i : widescreen_immediates)
                write_guest(i.address, i.original);
            ::testing::internal::CaptureStdout();
            refreshes(1);
            const std::string out = ::testing::internal::GetCapturedStdout();
            const bool wide = aspect == 0;
            EXPECT_EQ(out, std::string("Display: ") + (wide ? "widescreen 16:9 (game patches on)" : "4:3") +
                               "\nFrame rate: " + (framerate == 1 ? "60 (game patch on)" : "30") + "\n");
            const std::string at = fmt::format(" (aspect {}, frame rate {})", aspect, framerate);
            for (const PatchedWord& w : widescreen_values)
                EXPECT_EQ(hex(read_guest_u32(w.address)), hex(wide ? w.patched : w.original))
                    << hex(w.address) << at;
            for (const PatchedImmediate& i : widescreen_immediates)
                EXPECT_EQ(hex(read_guest_u32(i.address) & 0xFFFF), hex(wide ? i.patched : i.original))
                    << hex(i.address) << at;
            EXPECT_EQ(read_guest_u32(frame_interval_immediate), framerate == 1 ? 1u : 2u) << at;
        }
    }
}

TEST_F(RefreshTick, GameWritesAreOverwrittenAndTheFrameRateIsFollowed) {
    Settings thirty;
    thirty.framerate = 0;
    gs::ApplySwitches(thirty);
    refreshes(1);
    write_guest_u32(0x0032F6EC, 0x3F800000); // the game writes 1.0
    write_guest(0x0010EDEC, std::uint16_t{0x4320});
    refreshes(1);
    EXPECT_EQ(hex(read_guest_u32(0x0032F6EC)), "3F400000"); // 0.75 before the next game frame
    EXPECT_EQ(hex(read_guest_u32(0x0010EDEC) & 0xFFFF), "42F0");
    EXPECT_EQ(read_guest_u32(frame_interval_immediate), 2u);

    gs::ApplySwitches(Settings{}); // 60 fps from the settings overlay
    ::testing::internal::CaptureStdout();
    refreshes(3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Frame rate: 60 (game patch on)\n");
    EXPECT_EQ(read_guest_u32(frame_interval_immediate), 1u);
}

TEST_F(RefreshTick, TurboEndsOnceAtItsRefreshOrAtTheMainMenu) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1); // sound starts, on no device
    struct Case {
        const char* name;
        std::uint64_t until;
        bool mute;
        std::uint64_t music_at; // refresh after which the main menu's music starts, 0 = never
        std::uint64_t ends_at;  // 0 = never
        std::string lines;
    } cases[] = {
        {"seconds", 120, false, 0, 120, "Turbo: real time from game second 2\nAudio: SDL audio ready\n"},
        {"muted", 120, true, 0, 120, "Turbo: real time from game second 2\n"},
        {"menu", std::numeric_limits<std::uint64_t>::max(), true, 50, 51,
         "Turbo: real time from game second 1\n"},
        {"menu never", std::numeric_limits<std::uint64_t>::max(), true, 0, 0, ""},
    };
    for (const Case& c : cases) {
        start_at(1000 * ms, four_per_ns);
        refreshes(1); // the first refresh's lines
        turbo_factor = 8.0;
        turbo_max = true;
        turbo_until = c.until;
        muted = c.mute;
        ::testing::internal::CaptureStdout();
        std::uint64_t ended = 0;
        while (refresh_count < 200) {
            if (c.music_at && refresh_count == c.music_at)
                menu_music_started = true;
            refreshes(1);
            if (!ended && turbo_factor == 1.0)
                ended = refresh_count;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.lines) << c.name;
        EXPECT_EQ(ended, c.ends_at) << c.name;
        EXPECT_EQ(turbo_max, c.ends_at == 0) << c.name;
    }
}

TEST_F(RefreshTick, ScriptStepsCountFromTheMainMenuWithFastBoot) {
    struct Case {
        const char* name;
        bool fast;
        std::uint64_t mark_at;    // refresh after which the fast boot reaches the main menu, 0 = never
        std::uint64_t stopped_at; // 0 = never within 1500 refreshes
    } cases[] = {
        {"from the start", false, 0, 599},
        {"fast boot, menu at 100", true, 100, 699},
        {"fast boot, no menu", true, 0, 0},
    };
    for (const Case& c : cases) {
        start_at(1000 * ms, four_per_ns);
        fast_boot = c.fast;
        until_refreshes = refreshes_of_game_seconds(10); // 599
        std::uint64_t stopped = 0;
        ::testing::internal::CaptureStdout();
        while (refresh_count < 1500 && !stopped) {
            if (c.mark_at && refresh_count == c.mark_at)
                script_mark = refresh_count;
            refreshes(1);
            if (stop_requested())
                stopped = refresh_count;
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(stopped, c.stopped_at) << c.name;
        if (c.stopped_at) {
            EXPECT_EQ(stop_reason(), "game time limit of the run (10 s of game time) reached") << c.name;
        }
    }
}

TEST_F(RefreshTick, BenchAndSamplingBeginAtTheirScriptSeconds) {
    ::setenv("QOR_BENCH_AT", "1", 1); // 59 refreshes
    ::setenv("QOR_SAMPLE", "0.5", 1); // 29 refreshes
    qor::read_runtime_switches();
    ::testing::internal::CaptureStdout();
    refreshes(28);
    EXPECT_FALSE(sampling_on);
    refreshes(1);
    EXPECT_TRUE(sampling_on);
    refreshes(29);
    EXPECT_EQ(turbo_factor, 1.0);
    refreshes(1);
    EXPECT_EQ(turbo_factor, 4.0);
    refreshes(100);
    const std::vector<std::string> lines = qor::testing::lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Bench: refreshes 4x faster than real time from script second 1"),
              1);
    const std::vector<std::int64_t> at = refreshes(2, 10 * us);
    EXPECT_LT(at[1] - at[0], interval / 4 + 10 * us);
}

TEST_F(RefreshTick, VerticalBlankWordsForTheGame) {
    GuestContext c{};
    const std::uint32_t flag = 0x00200000, csr = 0x00200010;
    qor::testing::syscall(c, 115, flag, csr); // SetVSyncFlag
    refreshes(1);
    std::uint64_t csr_word = 0;
    std::memcpy(&csr_word, guest_ram + csr, 8);
    EXPECT_EQ(read_guest_u32(flag), 1u);
    EXPECT_EQ(csr_word, 0x2000u); // FIELD of refresh 1
    write_guest_u32(flag, 0);
    refreshes(1);
    std::memcpy(&csr_word, guest_ram + csr, 8);
    EXPECT_EQ(read_guest_u32(flag), 1u);
    EXPECT_EQ(csr_word, 0u);

    // A CSR word that does not lie wholly in RAM is not written; the flag still is.
    const std::uint32_t near_end = ee_ram_size - 4;
    write_guest_u32(near_end, 0xAAAAAAAA);
    std::memset(guest_ram + ee_ram_size, 0xBB, 4);
    qor::testing::syscall(c, 115, flag + 4, near_end);
    refreshes(1);
    EXPECT_EQ(read_guest_u32(flag + 4), 1u);
    EXPECT_EQ(read_guest_u32(near_end), 0xAAAAAAAAu);
    EXPECT_EQ(guest_ram[ee_ram_size], 0xBB);
}

// With QOR_TURBO=max the next refresh is due at once whenever every thread waits: game time runs
// though the clock stands still.
TEST_F(RefreshTick, TurboMaxRunsGameTimeWhileEveryThreadWaits) {
    qor::testing::add_main_thread(GuestThreadStatus::wait);
    turbo_factor = 8.0;
    turbo_max = true;
    until_refreshes = 100;
    ::testing::internal::CaptureStdout();
    run_scheduler();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(stop_reason(), "game time limit of the run (2 s of game time) reached");
    EXPECT_EQ(refresh_count, 100u);
}

// The refresh tick and the game window: the window opens at the first refresh once the GS holds a
// frame; the run stops when it is closed, or when it cannot open.
class RefreshWindow : public RefreshTick {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        RefreshTick::SetUp();
        // The window is the first of a process, whatever ran before (SDL_VIDEODRIVER counts again).
        gs_test::fresh_presentation();
        const std::filesystem::path folder = qor::testing::fresh_folder("refresh_window");
        gs::testing::set_settings_file(folder / "qornative.ini");
        save_settings(folder / "qornative.ini", Settings{.fullscreen = 0});
        qor::testing::show_test_frame();
    }
    void TearDown() override {
        gs::Shutdown();
        gs::testing::reset_gs();
        gs::testing::set_settings_file({});
        RefreshTick::TearDown();
    }
    // Refreshes until the condition holds, for at most five seconds of the test's own time.
    template <class F> bool refresh_until(F condition) {
        for (int i = 0; i < 500 && !condition(); ++i) {
            refreshes(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }
};

TEST_F(RefreshWindow, ClosingTheWindowStopsTheRun) {
    std::string id;
    ASSERT_TRUE(refresh_until([&] {
        id = qor::testing::game_window_id();
        return !id.empty();
    })) << "the window did not open at the first refreshes";
    EXPECT_EQ(stop_reason(), "");
    ASSERT_EQ(std::system((std::string(QOR_WM_DELETE_WINDOW) + " " + id).c_str()), 0);
    EXPECT_TRUE(refresh_until([] { return !stop_reason().empty(); }));
    EXPECT_EQ(stop_reason(), "the window was closed");
}

TEST_F(RefreshWindow, AWindowThatCannotOpenStopsTheRunWithItsReason) {
    ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    EXPECT_TRUE(refresh_until([] { return !stop_reason().empty(); }));
    EXPECT_EQ(stop_reason().rfind("the game window could not be opened: ", 0), 0u) << stop_reason();
    ::unsetenv("SDL_VIDEODRIVER");
}

TEST_F(RefreshWindow, WithSdlsDummyDriverTheRunGoesOn) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    refresh_until([] { return gs::testing::window_is_open(); });
    EXPECT_TRUE(gs::testing::window_is_open());
    refreshes(3);
    EXPECT_EQ(stop_reason(), "");
    ::unsetenv("SDL_VIDEODRIVER");
}

} // namespace
