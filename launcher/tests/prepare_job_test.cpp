// The preparation job on fake recompilers (shell scripts as root/qorrecomp) and on the real one.
#include "launcher/prepare_job.h"

#include "frontkit/localisation.h"
#include "host/tests/temp_folder.h"
#include "launcher/launcher_ini.h"
#include "launcher/tests/job_ending.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::testing::read_text;
using qor::testing::write_script;
using qor::testing::write_text;

class PrepareJob : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_prepare");
        paths = qor::testing::test_installation(root);
        // A folder name with a quote and blanks: the child gets it as one word, never through a shell.
        disc = root / "the \"disc\" folder";
        fs::create_directories(disc);
    }
    void TearDown() override {
        qor::join_job_thread();
        fs::remove_all(root);
    }
    // Runs the job on this thread; the message it ended with.
    std::string run() {
        qor::testing::JobEnding ending;
        qor::start_job(job, qor::kind_prepare);
        qor::job_prepare(job, paths, disc, ending.poster(job));
        EXPECT_EQ(ending.calls, 1);
        return ending.message;
    }
    fs::path root, disc;
    qor::InstallPaths paths;
    qor::JobState job;
};

} // namespace

// What reaches prepare.log and what the failure names: lines split at LF whatever the read sizes, one CR
// before the LF dropped, standard output and error in the order they came, the last non-empty line as
// the reason.
TEST_F(PrepareJob, TheRecompilersOutputIsLoggedAndItsLastLineIsTheReason) {
    struct Case {
        const char* what;
        const char* script;
        const char* message;
        const char* log;
    };
    const Case cases[] = {
        {"no output, exit 3", "exit 3", "Preparing the game failed:  (details in prepare.log)", ""},
        {"a line in two halves", R"(printf 'error: half'; sleep 0.3; printf ' and half\n'; exit 3)",
         "Preparing the game failed: error: half and half (details in prepare.log)",
         "error: half and half\n"},
        {"CR LF", R"(printf 'game patch\r\nerror: bad disc\r\n'; exit 3)",
         "Preparing the game failed: error: bad disc (details in prepare.log)",
         "game patch\nerror: bad disc\n"},
        {"a last line without LF", R"(printf 'Relocated\nerror: no end'; exit 3)",
         "Preparing the game failed: error: no end (details in prepare.log)", "Relocated\nerror: no end\n"},
        {"both streams, an empty last line", "echo one; echo 'error: two' >&2; echo; exit 2",
         "Preparing the game failed: error: two (details in prepare.log)", "one\nerror: two\n\n"},
        {"killed by a signal", "echo 'Translated 1'; kill -9 $$",
         "Preparing the game failed: Translated 1 (details in prepare.log)", "Translated 1\n"},
        {"success", "echo 'game patch'; echo \"Wrote '$3'\"; exit 0", "", nullptr},
    };
    for (const Case& c : cases) {
        write_script(paths.recompiler_exe, c.script);
        EXPECT_EQ(run(), c.message) << c.what;
        const std::string log = c.log ? c.log : "game patch\nWrote '" + paths.code_library.string() + "'\n";
        EXPECT_EQ(read_text(root / "prepare.log"), log) << c.what;
        EXPECT_EQ(job.progress == 1, c.message[0] == 0) << c.what << ": the bar is full on success only";
    }
}

// The child: the package command as an argument vector, in the root, at nice 10, reading /dev/null.
TEST_F(PrepareJob, TheRecompilerGetsItsWordsFolderPriorityAndNoInput) {
    write_script(paths.recompiler_exe, "printf '%s\\n' \"$@\" > args.txt; pwd > cwd.txt\n"
                                       "cut -d' ' -f19 /proc/$$/stat > nice.txt\n"
                                       "readlink /proc/$$/fd/0 > stdin.txt");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(read_text(root / "args.txt"),
              "package\n" + (disc / "SLUS_990.01").string() + "\n" + paths.code_library.string() + "\n");
    EXPECT_EQ(read_text(root / "cwd.txt"), root.string() + "\n");
    EXPECT_EQ(read_text(root / "nice.txt"), "10\n");
    EXPECT_EQ(read_text(root / "stdin.txt"), "/dev/null\n");
}

// A recompiler that is missing or cannot start ends the job at once and leaves the last prepare.log.
TEST_F(PrepareJob, ARecompilerThatCannotStartLeavesTheOldLog) {
    write_text(root / "prepare.log", "the last run\n");
    struct Case {
        bool missing;
        const char* message;
    };
    const Case cases[] = {
        {true,
         "qorrecomp was not found next to the launcher. Install the game again (docs/GETTING-STARTED.md)."},
        {false, "qorrecomp could not be started (error 13)."},
    };
    for (const Case& c : cases) {
        write_text(root / "qorrecomp", "not a program\n"); // no execute permission
        paths.recompiler_exe = c.missing ? fs::path() : root / "qorrecomp";
        EXPECT_EQ(run(), c.message);
        EXPECT_EQ(read_text(root / "prepare.log"), "the last run\n");
    }
}

// Cancel: the animator kills the child within its next 100 ms wait; the job says "Cancelled." whatever the
// child's exit code, and the child is gone.
TEST_F(PrepareJob, ACancelledRecompilerIsKilledQuickly) {
    write_script(paths.recompiler_exe, "echo 'game patch'; echo $$ > pid.txt; exec sleep 30");
    qor::testing::JobEnding ending;
    ASSERT_TRUE(qor::start_prepare(job, paths, disc, ending.poster(job)));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read_text(root / "pid.txt").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::string pid = read_text(root / "pid.txt");
    ASSERT_FALSE(pid.empty());
    const auto cancelled = std::chrono::steady_clock::now();
    job.cancel = true;
    ASSERT_TRUE(ending.wait());
    EXPECT_EQ(ending.message, "Cancelled.");
    EXPECT_LT(ending.when - cancelled, 200ms);
    qor::join_job_thread();
    EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.size() - 1))) << "the child was reaped";
}

// The output's steps, each from the beginning of a line (case-sensitive, the whole prefix), move the phase
// and name the status; other lines change neither.
TEST(PrepareOutput, TheStepsGiveTheStatusSequenceAndPhases) {
    struct Step {
        const char* line;
        const char* status;
        double from, to, duration;
    };
    const Step steps[] = {
        {"game patch: 1 instruction", "Translating the game's program", 0, 0.08, 4},
        {"Relocated code at 80076000", "Translating the game's program", 0, 0.08, 4},
        {"Translate", "Translating the game's program", 0, 0.08, 4},
        {"translated 8 of 8", "Translating the game's program", 0, 0.08, 4},
        {"Translated 8 of 8 game functions", "Compiling the game's code for your processor", 0.08, 0.97, 26},
        {"Compiled 46 object files", "Linking", 0.97, 1.0, 1},
        {"Wrote 'qorcode.so'", "Linking", 0.97, 1.0, 1},
    };
    qor::JobState job;
    qor::PreparePhase phase;
    phase.to = 0.08;
    phase.duration = 4;
    qor::PrepareOutput output(job, phase, nullptr, 16);
    for (const Step& s : steps) {
        output.feed(std::string(s.line) + "\n");
        EXPECT_EQ(job.status, s.status) << s.line;
        EXPECT_EQ(phase.from, s.from) << s.line;
        EXPECT_EQ(phase.to, s.to) << s.line;
        EXPECT_EQ(phase.duration, s.duration) << s.line;
        EXPECT_EQ(output.last_line(), s.line);
    }
}

TEST(PreparePacing, TheCompilePhaseIsSharedAmongTheHardwareThreads) {
    const std::pair<unsigned, double> cases[] = {{16, 26}, {2, 208}, {1, 416}, {0, 416}};
    for (auto [threads, seconds] : cases)
        EXPECT_DOUBLE_EQ(qor::compile_phase_seconds(threads), seconds) << threads;
}

// The animator's bar from an injected clock: it covers 1 - 1/2.2 of a phase at its duration and never
// reaches its end; a cancel kills the child and ends the animator.
TEST(PreparePacing, TheAnimatorMovesTheBarByTheClockAndKillsOnCancel) {
    std::atomic<double> clock{100};
    qor::testing::use_clock([&] { return clock.load(); });
    qor::JobState job;
    qor::PreparePhase phase;
    phase.from = 0.08;
    phase.to = 0.97;
    phase.phase_start = 100;
    phase.duration = 26;
    host::Child child = host::Child::start("/bin/sleep", {"30"});
    ASSERT_TRUE(child.started());
    std::thread animator(qor::animate_prepare_progress, std::ref(child), std::ref(phase), std::ref(job));
    const std::pair<double, double> cases[] = {{100, 0.08},
                                               {126, 0.08 + 0.89 * (1 - 1 / 2.2)},
                                               {152, 0.08 + 0.89 * (1 - 1 / 3.4)},
                                               {100026, 0.08 + 0.89 * (1 - 1 / (1 + 1.2 * (99926.0 / 26)))}};
    for (auto [now, progress] : cases) {
        clock = now;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::abs(job.progress - progress) > 1e-6 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_NEAR(job.progress, progress, 1e-6) << now;
        EXPECT_LT(job.progress, 0.97);
    }
    job.cancel = true;
    animator.join();
    EXPECT_TRUE(child.status().ended);
    EXPECT_EQ(child.status().signal, 9);
    qor::testing::use_clock({});
}
