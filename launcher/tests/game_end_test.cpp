// How a game's end is read: this run's native.log, its exit status, and the statistics it adds.
#include "launcher/game_run.h"

#include "frontkit/localisation.h"
#include "host/clock.h"
#include "host/tests/temp_folder.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/tests/job_ending.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::testing::write_text;

// Shown alone by read_game_exit_message; on_game_exit puts "The game stopped: " in front of it, as
// the second test expects.
constexpr const char* crash = "The game ended without a message (it may have crashed).";

host::ChildStatus exited(int code) {
    host::ChildStatus s;
    s.ended = true;
    s.exit_code = code;
    return s;
}

// Ended by SIGKILL. exit_code keeps its default here, so only the signal tells this end from a
// normal exit.
host::ChildStatus killed() {
    host::ChildStatus s;
    s.ended = true;
    s.signal = 9;
    return s;
}

class GameEnd : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_game_end");
        paths = qor::testing::test_installation(root);
    }
    void TearDown() override {
        // The second test's clock lambda refers to a local variable that no longer exists once the
        // test body has returned, so it is dropped before anything else runs.
        qor::testing::use_clock({});
        qor::reset_launcher_state();
        fs::remove_all(root);
    }
    fs::path root;
    qor::InstallPaths paths;
};

} // namespace

// The last error wins, then the last stop reason; a closed window is no message only after exit 0; no
// reason, an empty one, no log or a log left from before the start give the crash text.
TEST_F(GameEnd, TheMessageComesFromThisRunsLogAndTheExitStatus) {
    // What log_time_before holds when the log is read: its default, the time of this very log
    // (nothing written since the start), or the time of an older log that the run replaced.
    enum Before { no_log_before, same_log_before, older_log_before };
    struct Case {
        const char* what;
        const char* log; // null: no log after the run
        Before before;
        host::ChildStatus status;
        const char* message;
    };
    // The reason comes from the log even when the exit status disagrees, as with Exit(1) beside
    // exit code 0. In the CR LF case the error line is empty once its line ending is gone, so the
    // stop reason is used instead. In the case of replaced lines the last error, "b", wins over
    // both stop reasons, although no newline follows it.
    const Case cases[] = {
        {"a stop reason", "Vantrelle2Native\n---\nStopped: the game called Exit(1)\nRan 0.0 s\n",
         no_log_before, exited(0), "the game called Exit(1)"},
        {"an error before a stop reason",
         "error: cannot open the disc\n---\nStopped: the window was closed\n", no_log_before, exited(0),
         "cannot open the disc"},
        {"the window closed, exit 0", "Stopped: the window was closed\n", older_log_before, exited(0), ""},
        {"the window closed, exit 1", "Stopped: the window was closed\n", no_log_before, exited(1), crash},
        {"the window closed, killed", "Stopped: the window was closed\n", no_log_before, killed(), crash},
        {"no log", nullptr, no_log_before, exited(0), crash},
        {"a stale log", "Stopped: the window was closed\n", same_log_before, exited(0), crash},
        {"CR LF lines", "error: \r\nStopped: the game called Exit(2)\r\nRan\r\n", no_log_before, exited(1),
         "the game called Exit(2)"},
        {"an empty reason", "Stopped: \n", no_log_before, exited(0), crash},
        {"later lines replace earlier ones", "Stopped: one\nerror: a\nStopped: two\nerror: b", no_log_before,
         exited(3), "b"},
        {"no line of either kind", "Vantrelle2Native 0.2.0\n", no_log_before, exited(0), crash},
    };
    const fs::path log = root / "native.log";
    for (const Case& c : cases) {
        // Each case starts without a log, so the one written by the case before cannot count.
        fs::remove(log);
        qor::GameEnd end;
        end.status = c.status;
        if (c.before == older_log_before) {
            write_text(log, "Stopped: from the last run\n");
            // Ten seconds back, so the log written next gets a clearly different time even where
            // the file system stores times coarsely.
            fs::last_write_time(log, fs::last_write_time(log) - 10s);
            end.log_time_before = qor::game_log_time(paths);
        }
        if (c.log)
            write_text(log, c.log);
        // Taken after the write: the log then carries the same time as before the start and counts
        // as left over, although its text alone would give an empty message.
        if (c.before == same_log_before)
            end.log_time_before = qor::game_log_time(paths);
        EXPECT_EQ(qor::read_game_exit_message(paths, end), c.message) << c.what;
    }
}

// The run's whole seconds are added (59.9 s is 59), with the session and the time it ended, saved at once;
// the launcher comes back on the Play page with the focus in it.
TEST_F(GameEnd, TheRunAddsItsWholeSecondsAndTheLauncherComesBack) {
    std::atomic<double> clock{0};
    qor::testing::use_clock([&] { return clock.load(); });
    qor::reset_launcher_state();
    qor::LauncherState& s = qor::launcher_state();
    s.paths = paths;
    s.settings_path = root / "qornative.ini";
    // The test never sets resolution in the state itself, so finding 2 there later shows that the
    // file was read.
    write_text(root / "qornative.ini", "[graphics]\nresolution=2\n");
    // Each run is cut to whole seconds before it is added: 59 + 0 + 61 = 120, while the sum of the
    // exact times, 121.3, would give 121.
    const std::pair<double, std::int64_t> runs[] = {{59.9, 59}, {0.4, 59}, {61.0, 120}};
    std::int32_t sessions = 0;
    for (auto [seconds, played] : runs) {
        // Page and focus start away from the expected values, so the checks at the end of the loop
        // show that on_game_exit moved them.
        s.page = qor::page_settings;
        s.focus_in_nav = true;
        s.focus_id = 12;
        // A real child that exits with 0 at once and writes no native.log. It is waited for, so
        // its end is certain before on_game_exit looks at it.
        s.game_process = std::make_shared<host::Child>(host::Child::start("/bin/true", {}));
        s.game_process->wait_for(-1);
        s.game_started = 1000;
        // The length of the run comes from the injected clock, so no test time passes. last_played
        // is compared with the real wall clock instead, read just before the call.
        clock = 1000 + seconds;
        const std::int64_t before = host::wall_seconds();
        EXPECT_TRUE(qor::on_game_exit()) << "a run without a log shows the crash text";
        const qor::LauncherIni ini = qor::read_launcher_ini(root);
        EXPECT_EQ(ini.played_seconds, played) << seconds;
        // The 0.4 s run counts as a session too, though it adds no played time.
        EXPECT_EQ(ini.sessions, ++sessions);
        EXPECT_GE(ini.last_played, before);
        EXPECT_FALSE(s.game_process);
        EXPECT_EQ(s.play_error, std::string("The game stopped: ") + crash);
        EXPECT_EQ(s.settings.resolution, 2) << "the settings are read again";
        EXPECT_EQ(s.page, qor::page_play);
        EXPECT_FALSE(s.focus_in_nav);
        // No item is chosen yet; with the focus in the page, repair_focus moves -1 to the page's
        // first item.
        EXPECT_EQ(s.focus_id, -1);
    }
}
