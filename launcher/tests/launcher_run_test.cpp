// The launcher's main road in-process, with its real window and loop under Xvfb, on a fixture root: the
// package check, Play preparing with the real recompiler, the window hidden while the game runs, and how
// the game's end is shown.
#include "launcher/launcher_main.h"

#include "frontkit/localisation.h"
#include "host/tests/temp_folder.h"
#include "host/window.h"
#include "launcher/game_run.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/tests/test_files.h"
#include "launcher/window.h"

#include "sample/host_checksum.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

namespace fs = std::filesystem;
using qor::testing::read_text;
using qor::testing::write_script;
using qor::testing::write_text;

// What the ticks saw of one run.
struct Seen {
    std::int32_t check = -1;        // prepare_status once the check ended
    bool preparing = false;         // a preparation ran
    bool hidden_while_game = false; // the window was hidden at a tick while the game ran
    bool game_ended = false;
    bool visible_after = false;
    std::string play_error;
    bool closed_by_test = false;
    bool wizard = false; // the wizard was open at a tick
};

class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "the launcher's run needs an X server (run under xvfb-run)";
        ASSERT_NE(std::getenv("QOR_TEST_EXPECTED_DISC"), nullptr);
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_run");
        fs::create_directories(root / "run");
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The game on the software GS: the GPU renderer at the default 4x on llvmpipe draws the sample
        // many times slower than these runs wait for.
        ::setenv("QOR_GPU", "0", 1);
        ::unsetenv("QOR_LAUNCHER_DIR");
        qor::testing::use_own_folder(root);
        write_text(root / "launcher.ini", std::string("[disc]\nfolder=") + QOR_SAMPLE_DISC + "\n");
    }
    void TearDown() override {
        qor::testing::on_each_tick({});
        qor::testing::use_own_folder({});
        qor::reset_launcher_state();
        ::unsetenv("QOR_GPU");
        fs::remove_all(root);
    }

    // Runs the launcher on the sample disc, which passes the folder check, so the start-up opens the Play
    // page and starts the package check; the ticks press Play once the check has ended, watch the game and
    // close the launcher once it is back.
    int run(Seen& seen) {
        std::uint64_t ticks = 0;
        bool played = false;
        qor::testing::on_each_tick([&] {
            qor::LauncherState& s = qor::launcher_state();
            ++ticks;
            if (s.wizard_open)
                seen.wizard = true;
            if (!played && s.prepare_status != qor::prepare_checking && !s.job.running) {
                seen.check = s.prepare_status;
                played = true;
                qor::play();
            }
            if (s.job.running && s.job.kind == qor::kind_prepare)
                seen.preparing = true;
            if (s.game_process && !s.window->visible())
                seen.hidden_while_game = true;
            if (played && !s.game_process && s.ini.sessions > 0 && !seen.game_ended) {
                seen.game_ended = true;
                seen.visible_after = s.window->visible();
                seen.play_error = s.play_error;
            }
            if ((seen.game_ended || ticks > 1500) && !seen.closed_by_test) {
                seen.closed_by_test = true;
                host::Event close;
                close.kind = host::EventKind::close;
                host::testing::push_event(close);
            }
        });
        return qor::launcher_main({});
    }
    fs::path root;
};

} // namespace

// No library yet: the check says not prepared, Play prepares with the real recompiler and starts the
// fixture runtime on the sample, and the launcher comes back with the sample's stop reason. A short pause
// before the runtime (a wrapper that then execs the copy) lets the ticks see the game running.
TEST_F(LauncherRun, PlayPreparesRunsTheSampleAndShowsHowItEnded) {
    fs::copy_file(QOR_RECOMPILER, root / "qorrecomp");
    fs::copy_file(QOR_FIXTURE_RUNTIME, root / "Vantrelle2Native.copy");
    write_script(root / "Vantrelle2Native",
                 "sleep 0.3; exec \"$(dirname \"$0\")/Vantrelle2Native.copy\" \"$@\"");
    Seen seen;
    EXPECT_EQ(run(seen), 0);
    EXPECT_FALSE(seen.wizard) << "a good disc folder opens the Play page";
    EXPECT_EQ(seen.check, qor::prepare_not_prepared) << "no library: result 5";
    EXPECT_TRUE(seen.preparing);
    EXPECT_TRUE(seen.hidden_while_game);
    ASSERT_TRUE(seen.game_ended);
    EXPECT_TRUE(seen.visible_after);
    EXPECT_EQ(seen.play_error, "The game stopped: the game called Exit(" +
                                   std::to_string(sample_program::expected_exit()) + ")");
    EXPECT_TRUE(fs::is_regular_file(root / "qorcode.so"));
    EXPECT_NE(read_text(root / "prepare.log").find("Wrote "), std::string::npos);
    const qor::LauncherIni ini = qor::read_launcher_ini(root);
    EXPECT_EQ(ini.sessions, 1);
    EXPECT_GT(ini.last_played, 0);
}

// With after_game 1 a game that closed its window and exited 0 ends the launcher; the same log after exit
// 1 is a crash, so the launcher stays with the crash text.
TEST_F(LauncherRun, AfterTheGameTheLauncherClosesOnlyOnACleanEnd) {
    struct Case {
        int exit_code;
        bool stays;
        const char* play_error;
    };
    const Case cases[] = {
        {0, false, ""},
        {1, true, "The game stopped: The game ended without a message (it may have crashed)."},
    };
    for (const Case& c : cases) {
        write_text(root / "launcher.ini",
                   std::string("[disc]\nfolder=") + QOR_SAMPLE_DISC + "\n[launcher]\nafter_game=1\n");
        fs::remove(root / "native.log");
        write_text(root / "qorcode.so", "");
        write_script(root / "Vantrelle2Native",
                     "[ \"$1\" = --check-package ] && exit 0\n"
                     "printf 'Vantrelle2Native\\n---\\nStopped: the window was closed\\n' "
                     "> native.log\nexit " +
                         std::to_string(c.exit_code));
        Seen seen;
        EXPECT_EQ(run(seen), 0) << c.exit_code;
        EXPECT_EQ(seen.check, qor::prepare_prepared) << c.exit_code;
        EXPECT_FALSE(seen.preparing) << c.exit_code;
        EXPECT_EQ(seen.game_ended, c.stays) << c.exit_code << ": the ticks saw the launcher back";
        EXPECT_EQ(seen.closed_by_test, c.stays) << c.exit_code << ": the launcher ended by itself";
        EXPECT_EQ(seen.play_error, c.play_error) << c.exit_code;
        EXPECT_EQ(qor::read_launcher_ini(root).sessions, 1) << c.exit_code;
    }
}
