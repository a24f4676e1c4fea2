// Play and the pages' reaction to a job's end: a check decides whether the game starts or is prepared
// first, a running job blocks Play, and a refused start is said.
#include "launcher/game_run.h"

#include "frontkit/localisation.h"
#include "host/tests/temp_folder.h"
#include "launcher/jobs.h"
#include "launcher/state.h"
#include "launcher/tests/job_ending.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::testing::read_text;
using qor::testing::write_script;

class Play : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_play");
        qor::reset_launcher_state();
        qor::LauncherState& s = qor::launcher_state();
        s.paths = qor::testing::test_installation(root);
        s.ini.folder = (root / "disc").string();
        // Each program notes that it ran; the recompiler takes a moment, as a real one does.
        write_script(s.paths.runtime_exe, "echo game >> runs.txt");
        write_script(s.paths.recompiler_exe, "echo prepare >> runs.txt; sleep 0.3");
    }
    void TearDown() override {
        qor::join_job_thread();
        if (qor::launcher_state().game_process)
            runs(); // the game has ended (its waiter, not this thread, reaps it)
        qor::reset_launcher_state();
        fs::remove_all(root);
    }
    // The job that runs ends; then its end is handled as the window would.
    void finish_running_job() {
        qor::LauncherState& s = qor::launcher_state();
        while (s.job.running)
            std::this_thread::sleep_for(10ms);
        qor::join_job_thread();
        qor::on_job_done(s.job.kind);
    }
    // The programs that ran, once the last of them is a game (or after 10 s).
    std::string runs() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string text = read_text(root / "runs.txt");
        while (!text.ends_with("game\n") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            text = read_text(root / "runs.txt");
        }
        return text;
    }
    fs::path root;
};

} // namespace

// Play during a check waits for it; the check's result then starts the game (0) or prepares it first
// (5, 6), and a successful preparation starts the game.
TEST_F(Play, DuringACheckPlayWaitsForItsResult) {
    struct Case {
        std::int32_t result;
        std::int32_t status;
        const char* runs;
    };
    const Case cases[] = {
        {0, qor::prepare_prepared, "game\n"},
        {5, qor::prepare_prepared, "prepare\ngame\n"},
        {6, qor::prepare_prepared, "prepare\ngame\n"},
    };
    for (const Case& c : cases) {
        qor::LauncherState& s = qor::launcher_state();
        fs::remove(root / "runs.txt");
        s.game_process.reset();
        s.prepare_status = qor::prepare_checking;
        ASSERT_TRUE(qor::start_job(s.job, qor::kind_check_package));
        qor::play();
        EXPECT_TRUE(s.play_pending) << c.result;
        EXPECT_FALSE(s.game_process);
        qor::finish_job(s.job, {}, {}, c.result);
        qor::on_job_done(qor::kind_check_package);
        if (c.result != 0) {
            EXPECT_EQ(s.prepare_status, c.result == 5 ? qor::prepare_not_prepared : qor::prepare_again);
            EXPECT_TRUE(s.play_pending) << "the preparation runs with Play pending";
            EXPECT_EQ(s.job.kind, qor::kind_prepare);
            finish_running_job();
        }
        EXPECT_EQ(s.prepare_status, c.status) << c.result;
        EXPECT_FALSE(s.play_pending) << c.result;
        EXPECT_TRUE(s.game_process) << c.result;
        EXPECT_EQ(s.play_error, "");
        EXPECT_EQ(runs(), c.runs) << c.result;
    }
}

// While a preparation, copy or verify runs, or a game, Play does nothing; two quick presses start one
// preparation.
TEST_F(Play, ARunningJobOrGameBlocksPlay) {
    qor::LauncherState& s = qor::launcher_state();
    s.prepare_status = qor::prepare_prepared;
    for (std::int32_t kind : {qor::kind_prepare, qor::kind_copy, qor::kind_verify}) {
        ASSERT_TRUE(qor::start_job(s.job, kind));
        qor::play();
        EXPECT_FALSE(s.play_pending) << kind;
        EXPECT_FALSE(s.game_process) << kind;
        EXPECT_EQ(s.job.kind, kind);
        qor::finish_job(s.job, {}, {});
    }
    s.prepare_status = qor::prepare_not_prepared;
    qor::play();
    qor::play();
    EXPECT_TRUE(s.play_pending);
    EXPECT_EQ(s.toast_text, "") << "the second press is no refused start";
    finish_running_job();
    EXPECT_TRUE(s.game_process);
    qor::play();
    EXPECT_EQ(runs(), "prepare\ngame\n") << "one preparation, one game";
}

// A start refused because another job runs (a check that Play does not wait for) is said, and Play is
// not left pending.
TEST_F(Play, ARefusedPreparationShowsTheBusyToast) {
    qor::LauncherState& s = qor::launcher_state();
    s.prepare_status = qor::prepare_unknown;
    ASSERT_TRUE(qor::start_job(s.job, qor::kind_check_package));
    qor::play();
    EXPECT_FALSE(s.play_pending);
    EXPECT_EQ(s.toast_text, qor::busy_text);
    EXPECT_EQ(s.job.kind, qor::kind_check_package);
    qor::finish_job(s.job, {}, {}, 0);
}

// A preparation's end outside the wizard: its failure goes to the Play page, a cancel to a toast, a
// success starts the pending game or says the game is prepared.
TEST_F(Play, APreparationsEndGoesToThePlayPageOrAToast) {
    struct Case {
        const char* message;
        bool cancel;
        bool pending;
        std::int32_t status;
        const char* play_error;
        const char* toast;
        bool launched;
    };
    const Case cases[] = {
        {"Preparing the game failed: error: x (details in prepare.log)", false, true, qor::prepare_again,
         "Preparing the game failed: error: x (details in prepare.log)", "", false},
        {"Cancelled.", true, true, qor::prepare_again, "", "Cancelled.", false},
        {"", false, false, qor::prepare_prepared, "", "The game is prepared", false},
        {"", false, true, qor::prepare_prepared, "", "", true},
    };
    for (const Case& c : cases) {
        qor::LauncherState& s = qor::launcher_state();
        s.toast_text.clear();
        s.play_error = "an old error";
        if (c.message[0])
            s.play_error.clear();
        s.play_pending = c.pending;
        ASSERT_TRUE(qor::start_job(s.job, qor::kind_prepare));
        s.job.cancel = c.cancel;
        qor::finish_job(s.job, c.message, {});
        qor::on_job_done(qor::kind_prepare);
        EXPECT_EQ(s.prepare_status, c.status) << c.message;
        EXPECT_EQ(s.play_error, c.play_error) << c.message;
        EXPECT_EQ(s.toast_text, c.toast) << c.message;
        EXPECT_FALSE(s.play_pending) << c.message;
        EXPECT_EQ(static_cast<bool>(s.game_process), c.launched) << c.message;
    }
}
