// Whole runs of a packaged program that waits while its vertical-blank handler counts the refreshes:
// the game-time limit, turbo, and the display patches chosen by the settings.
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

using qor::testing::file_text;
using qor::testing::FixtureRun;
using qor::testing::lines_of;
using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<const char*, const char*>>;

constexpr std::uint32_t refreshes_seen = 0x00180000; // the program's count (programs/waiting.c)

// An address past the end of the dump, or a missing dump that reads as empty text, gives 0. A test
// that expects 0 therefore cannot tell the two apart from a stored 0.
std::uint32_t word_at(const std::string& ram, std::uint32_t address) {
    std::uint32_t w = 0;
    if (address + 4 <= ram.size())
        std::memcpy(&w, ram.data() + address, 4);
    return w;
}

// Compares whole lines, so "Frame rate: 30" does not match a longer line that merely contains it.
bool has_line(const std::string& output, const std::string& line) {
    const std::vector<std::string> lines = lines_of(output);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The program is packaged once for the suite and shared by its tests, while each test gets a fresh
// work folder. A run leaves its memory dump in that folder, where ram() reads it.
class RefreshRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        library = qor::testing::fresh_folder("refresh_runs") / "qorcode.so";
        qor::testing::package_program(QOR_RECOMPILER, QOR_WAITING_ELF, library);
    }
    void SetUp() override {
        work = qor::testing::fresh_folder("refresh_run");
        fs::create_directories(work / ".cache" / "native");
    }
    // The variables are set in the test's own process around the run and removed after it, so a
    // case does not inherit the settings of the one before.
    FixtureRun run(const std::vector<std::string>& options, const Environment& environment = {}) {
        for (auto [variable, value] : environment)
            ::setenv(variable, value, 1);
        ::setenv("QOR_DUMP_RAM", "1", 1);
        FixtureRun r =
            qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, QOR_WAITING_ELF, library, work, options);
        ::unsetenv("QOR_DUMP_RAM");
        for (auto [variable, value] : environment)
            ::unsetenv(variable);
        return r;
    }
    // Holds the dump of the latest run only in so far as it is read before the next run in the
    // same folder.
    std::string ram() const { return file_text(work / ".cache" / "native" / "ee-ram.bin"); }
    static inline fs::path library;
    fs::path work;
};

// The counts follow from 60000 / 1001 refreshes a second, cut to a whole number: 1 s gives 59.94,
// so 59, and 10 s gives 599.4, so 599. The handler sees two fewer, 57 and 597.
TEST_F(RefreshRun, GameTimeLimitEndsTheRunAtItsRefresh) {
    struct Case {
        const char* name;
        Environment environment;
        const char* until;
        const char* stop;
        const char* refreshes;
        std::uint32_t handled; // all but the first (before the handler was added) and the last (stopped)
        bool real_time;
    } cases[] = {
        {"real time",
         {},
         "1",
         "Stopped: game time limit of the run (1 s of game time) reached",
         "59",
         57,
         true},
        {"turbo max",
         {{"QOR_TURBO", "max"}},
         "10",
         "Stopped: game time limit of the run (10 s of game time) reached",
         "599",
         597,
         false},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        FixtureRun r = run({"--until", c.until}, c.environment);
        const auto took = Clock::now() - start;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(has_line(r.output, c.stop)) << c.name << ": " << r.output;
        // The seconds vary from run to run and are matched loosely; the refresh count must be
        // exact.
        const std::string ran = "Ran [0-9.]+ s: " + std::string(c.refreshes) + " refreshes, .*";
        const std::vector<std::string> report = qor::testing::report_section(r.output);
        // Stops the test here when the report is short, because report[2] is read next.
        ASSERT_GE(report.size(), 3u) << r.output;
        EXPECT_TRUE(std::regex_match(report[2], std::regex(ran))) << c.name << ": " << report[2];
        EXPECT_EQ(word_at(ram(), refreshes_seen), c.handled) << c.name;
        // Paced, game time takes its own length of real time; with turbo max the game waits for nothing.
        if (c.real_time)
            EXPECT_GE(took, std::chrono::milliseconds(980)) << c.name;
        else
            EXPECT_LT(took, std::chrono::seconds(10)) << c.name;
    }
}

// Each case checks both the printed lines and the memory they speak of, so a message without its
// patch fails, and so does a patch without its message. The first case sets nothing and so shows
// the defaults: widescreen and 60.
TEST_F(RefreshRun, DisplayPatchesFollowTheSettings) {
    struct Case {
        Environment environment;
        const char* display;
        const char* frame_rate;
        // 0x3F400000 is the float 0.75, which is 4:3 divided by 16:9.
        std::uint32_t scale_word; // at 0x0032F6EC; the program's own value there is 0
        std::uint32_t interval;   // the halfword at 0x00113E2C
    } cases[] = {
        {{}, "Display: widescreen 16:9 (game patches on)", "Frame rate: 60 (game patch on)", 0x3F400000, 1},
        {{{"QOR_ASPECT", "1"}}, "Display: 4:3", "Frame rate: 60 (game patch on)", 0, 1},
        {{{"QOR_ASPECT", "3"}, {"QOR_FPS", "30"}}, "Display: 4:3", "Frame rate: 30", 0, 2},
        {{{"QOR_FPS", "30"}}, "Display: widescreen 16:9 (game patches on)", "Frame rate: 30", 0x3F400000, 2},
    };
    for (const Case& c : cases) {
        // A tenth of a second is about five refreshes, enough because the patches are applied from
        // the first one on.
        FixtureRun r = run({"--until", "0.1"}, c.environment);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(has_line(r.output, c.display)) << r.output;
        EXPECT_TRUE(has_line(r.output, c.frame_rate)) << r.output;
        const std::string memory = ram();
        EXPECT_EQ(word_at(memory, 0x0032F6EC), c.scale_word) << c.display;
        // word_at reads four bytes, but only the low halfword is the interval; the mask drops the
        // two bytes after it.
        EXPECT_EQ(word_at(memory, 0x00113E2C) & 0xFFFF, c.interval) << c.frame_rate;
    }
}

} // namespace
