// The wizard's chain and every page's reaction to a job's end, as one table: the step that follows, the
// job started, what launcher.ini and qornative.ini hold afterwards; and starts that are refused.
#include "frontkit/localisation.h"
#include "frontkit/settings.h"
#include "host/clock.h"
#include "host/tests/temp_folder.h"
#include "launcher/actions.h"
#include "launcher/disc_jobs.h"
#include "launcher/jobs.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/tests/job_ending.h"
#include "launcher/tests/test_files.h"
#include "launcher/wizard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::testing::read_text;
using qor::testing::write_script;

enum Copy { no_copy, good_copy, incomplete_copy };
enum Verified { unchanged, cleared, now };

class WizardChain : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_wizard");
        reset();
    }
    void TearDown() override {
        release_blocker();
        finish_jobs();
        qor::reset_launcher_state();
        fs::remove_all(root);
    }
    // A fresh installation: an old disc folder, verified long ago, in launcher.ini; no qornative.ini.
    void reset() {
        finish_jobs();
        for (const fs::path& p :
             {root / "disc", root / "disc.part", root / "qornative.ini", root / "launcher.ini"})
            fs::remove_all(p);
        qor::reset_launcher_state();
        qor::LauncherState& s = qor::launcher_state();
        s.paths = qor::testing::test_installation(root);
        s.settings_path = root / "qornative.ini";
        s.recommended_resolution = 5;
        s.ini.folder = (root / "old disc").string();
        s.ini.verified = 123;
        qor::write_launcher_ini(root, s.ini);
        write_script(s.paths.recompiler_exe, "exit 0");
        write_script(s.paths.runtime_exe, "exit 5");
    }
    void finish_jobs() {
        qor::LauncherState& s = qor::launcher_state();
        while (s.job.running)
            std::this_thread::sleep_for(5ms);
        qor::join_job_thread();
        qor::wait_for_folder_checks();
    }
    // A job that runs until released, so that every start meanwhile is refused.
    void start_blocker() {
        blocked = true;
        qor::LauncherState& s = qor::launcher_state();
        ASSERT_TRUE(qor::start_job_thread(s.job, qor::kind_check_package, [&s, this] {
            while (blocked)
                std::this_thread::sleep_for(2ms);
            qor::finish_job(s.job, "", [](std::int32_t) {});
        }));
    }
    void release_blocker() { blocked = false; }
    // A job of that kind that ended with that message and result, its end not handled yet.
    void ended(std::int32_t kind, const std::string& message, std::int32_t result) {
        qor::LauncherState& s = qor::launcher_state();
        ASSERT_TRUE(qor::start_job(s.job, kind));
        qor::finish_job(s.job, message, {}, result);
    }
    fs::path root;
    std::atomic<bool> blocked{false};
};

} // namespace

TEST_F(WizardChain, EachJobsEndLeadsToItsNextStep) {
    struct Case {
        const char* what;
        std::int32_t kind;
        const char* message;
        std::int32_t result;
        bool wizard, first_run, play_pending;
        bool fresh_copy; // a verify of a finished copy (its target the default disc folder)
        Copy copy;       // what disc.part holds
        // afterwards
        std::int32_t step;
        std::int32_t started; // the kind of the job started, kind_none for none
        const char* wizard_message;
        bool default_folder; // launcher.ini names the default disc folder (else still the old one)
        Verified verified;
        bool settings_written;
        const char* toast;
    };
    const char* missing = "SLUS_990.01 is missing: this is not the North American Vantrelle 2 disc.";
    const Case cases[] = {
        {"copy ok", qor::kind_copy, "", 0, true, true, false, false, good_copy, qor::wizard_check,
         qor::kind_verify, "", false, unchanged, false, ""},
        {"copy incomplete", qor::kind_copy, "", 0, true, true, false, false, incomplete_copy,
         qor::wizard_disc, qor::kind_none, missing, false, unchanged, false, ""},
        {"copy failed", qor::kind_copy, "Copy cancelled.", 0, true, true, false, false, no_copy,
         qor::wizard_disc, qor::kind_none, "Copy cancelled.", false, unchanged, false, ""},
        {"copy verify matched", qor::kind_verify, "", 0, true, true, false, true, no_copy,
         qor::wizard_prepare, qor::kind_prepare, "", true, now, false, ""},
        {"copy verify failed", qor::kind_verify,
         "SLUS_990.01 differs from the original disc: copy the disc again.", 0, true, true, false, true,
         no_copy, qor::wizard_disc, qor::kind_none,
         "SLUS_990.01 differs from the original disc: copy the disc again.", false, unchanged, false, ""},
        {"copy verify cancelled", qor::kind_verify, "Check cancelled.", 0, true, true, false, true, no_copy,
         qor::wizard_disc, qor::kind_none, "Check cancelled.", false, unchanged, false, ""},
        {"folder verify matched", qor::kind_verify, "", 0, true, false, false, false, no_copy,
         qor::wizard_prepare, qor::kind_prepare, "", false, now, false, ""},
        {"folder verify cancelled", qor::kind_verify, "Check cancelled.", 0, true, false, false, false,
         no_copy, qor::wizard_disc, qor::kind_none, "Check cancelled.", false, cleared, false, ""},
        {"page verify matched", qor::kind_verify, "", 0, false, false, false, false, no_copy,
         qor::wizard_welcome, qor::kind_none, "", false, now, false, "All files match the original disc"},
        {"page verify failed", qor::kind_verify, "KVXQOR is missing from the disc folder.", 0, false, false,
         false, false, no_copy, qor::wizard_welcome, qor::kind_none, "", false, cleared, false,
         "KVXQOR is missing from the disc folder."},
        {"first prepare", qor::kind_prepare, "", 0, true, true, false, false, no_copy, qor::wizard_ready,
         qor::kind_none, "", false, unchanged, true, ""},
        {"later prepare", qor::kind_prepare, "", 0, true, false, false, false, no_copy, qor::wizard_ready,
         qor::kind_none, "", false, unchanged, false, ""},
        {"prepare failed", qor::kind_prepare, "Preparing the game failed: boom (details in prepare.log)", 0,
         true, true, true, false, no_copy, qor::wizard_prepare, qor::kind_none, "", false, unchanged, false,
         ""},
        {"page prepare", qor::kind_prepare, "", 0, false, true, false, false, no_copy, qor::wizard_welcome,
         qor::kind_none, "", false, unchanged, false, "The game is prepared"},
        {"check then play", qor::kind_check_package, "", 5, false, false, true, false, no_copy,
         qor::wizard_welcome, qor::kind_prepare, "", false, unchanged, false, ""},
    };
    for (const Case& c : cases) {
        reset();
        qor::LauncherState& s = qor::launcher_state();
        s.wizard_open = c.wizard;
        s.wizard_step = c.wizard ? (c.kind == qor::kind_copy     ? qor::wizard_copy
                                    : c.kind == qor::kind_verify ? qor::wizard_check
                                                                 : qor::wizard_prepare)
                                 : qor::wizard_welcome;
        s.first_run = c.first_run;
        s.play_pending = c.play_pending;
        if (c.copy != no_copy)
            fs::copy(QOR_SAMPLE_DISC, root / "disc.part", fs::copy_options::recursive);
        if (c.copy == incomplete_copy)
            fs::remove(root / "disc.part" / "SLUS_990.01");
        if (c.fresh_copy) {
            s.verify_target = root / "disc";
            if (c.message[0] == '\0')
                fs::copy(QOR_SAMPLE_DISC, root / "disc", fs::copy_options::recursive); // the job moved it
        }
        ended(c.kind, c.message, c.result);
        const double before = host::wall_seconds();
        qor::on_job_done(c.kind);
        qor::wait_for_folder_checks();
        const std::int32_t started = s.job.kind == c.kind ? qor::kind_none : s.job.kind.load();
        finish_jobs();

        EXPECT_EQ(s.wizard_step, c.step) << c.what;
        EXPECT_EQ(started, c.started) << c.what;
        EXPECT_EQ(s.wizard_message, c.wizard_message) << c.what;
        const qor::LauncherIni ini = qor::read_launcher_ini(root);
        EXPECT_EQ(ini.folder, (c.default_folder ? root / "disc" : root / "old disc").string()) << c.what;
        const std::int64_t verified = c.verified == unchanged ? 123 : c.verified == cleared ? 0 : -1;
        if (verified >= 0) {
            EXPECT_EQ(ini.verified, verified) << c.what;
        } else {
            EXPECT_GE(ini.verified, static_cast<std::int64_t>(before) - 1) << c.what;
        }
        EXPECT_EQ(fs::exists(root / "qornative.ini"), c.settings_written) << c.what;
        if (c.settings_written) {
            EXPECT_EQ(qor::load_settings(root / "qornative.ini").resolution, 5)
                << c.what << ": the recommended one";
            EXPECT_FALSE(s.first_run) << c.what;
        }
        EXPECT_EQ(s.toast_text, c.toast) << c.what;
        if (c.copy == incomplete_copy) {
            EXPECT_FALSE(fs::exists(root / "disc.part"))
                << c.what << ": a copy that failed its check is removed";
        }
        if (c.kind == qor::kind_prepare && c.message[0] != '\0') {
            EXPECT_EQ(s.prepare_status, qor::prepare_again) << c.what;
            EXPECT_FALSE(s.play_pending) << c.what;
        }
    }
}

// A start refused because a job runs never leaves a step waiting: the disc step shows the busy text and
// a copy that was not verified is removed. (Nothing in the wizard starts a job between a verify's end
// and the preparation it starts, so that start is not refused this way.)
TEST_F(WizardChain, ARefusedStartLandsOnTheDiscStepWithTheBusyText) {
    const char* busy = "The launcher is still busy with another task - try again in a moment.";
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"a drive", [&] { qor::start_wizard_copy(root / "drive"); }},
        {"the copy's check",
         [&] {
             release_blocker();
             finish_jobs();
             fs::copy(QOR_SAMPLE_DISC, root / "disc.part", fs::copy_options::recursive);
             ended(qor::kind_copy, "", 0);
             qor::testing::hold_folder_checks(true);
             qor::on_job_done(qor::kind_copy);
             start_blocker(); // a job that started while the copy was checked
             qor::testing::hold_folder_checks(false);
             qor::wait_for_folder_checks();
         }},
        {"Try Again", [&] { qor::run_action(94); }},
    };
    for (const Case& c : cases) {
        reset();
        qor::LauncherState& s = qor::launcher_state();
        s.wizard_open = true;
        s.wizard_step = qor::wizard_prepare;
        start_blocker();
        c.act();
        EXPECT_EQ(s.wizard_step, qor::wizard_disc) << c.what;
        EXPECT_EQ(s.wizard_message, busy) << c.what;
        EXPECT_EQ(s.job.kind, qor::kind_check_package) << c.what << ": only the running job";
        EXPECT_FALSE(fs::exists(root / "disc.part")) << c.what;
        EXPECT_TRUE(s.verify_target.empty()) << c.what;
        release_blocker();
        finish_jobs();
    }
}

// An end event that is late (a newer job runs, or it names another kind than the last job's) or repeated
// changes nothing: it would read the newer job's message as its own.
TEST_F(WizardChain, LateOrRepeatedJobEndsChangeNothing) {
    qor::LauncherState& s = qor::launcher_state();
    s.wizard_open = true;
    s.wizard_step = qor::wizard_prepare;
    ended(qor::kind_prepare, "Preparing the game failed: boom (details in prepare.log)", 0);
    qor::on_job_done(qor::kind_prepare);
    ASSERT_EQ(s.prepare_status, qor::prepare_again);
    s.prepare_status = qor::prepare_unknown;
    qor::on_job_done(qor::kind_prepare);
    EXPECT_EQ(s.prepare_status, qor::prepare_unknown) << "repeated";

    ended(qor::kind_verify, "", 0);
    qor::on_job_done(qor::kind_copy);
    EXPECT_EQ(s.wizard_step, qor::wizard_prepare) << "another kind";
    EXPECT_EQ(qor::read_launcher_ini(root).verified, 123);

    start_blocker();
    qor::on_job_done(qor::kind_check_package);
    EXPECT_EQ(s.prepare_status, qor::prepare_unknown) << "while a job runs";
    release_blocker();
    finish_jobs();
    qor::on_job_done(qor::kind_check_package);
    EXPECT_EQ(s.prepare_status, qor::prepare_prepared) << "its end, once it has ended";
}

// Cancel after the copy's last byte but before its check's result still cancels: no verify starts.
TEST_F(WizardChain, CancelBetweenTheCopyAndItsCheckCancels) {
    qor::LauncherState& s = qor::launcher_state();
    s.wizard_open = true;
    s.wizard_step = qor::wizard_copy;
    fs::copy(QOR_SAMPLE_DISC, root / "disc.part", fs::copy_options::recursive);
    ended(qor::kind_copy, "", 0);
    qor::testing::hold_folder_checks(true);
    qor::on_job_done(qor::kind_copy);
    qor::run_action(75);
    qor::testing::hold_folder_checks(false);
    qor::wait_for_folder_checks();
    EXPECT_EQ(s.wizard_step, qor::wizard_disc);
    EXPECT_EQ(s.wizard_message, "Copy cancelled.");
    EXPECT_EQ(s.job.kind, qor::kind_copy) << "no verify started";
    EXPECT_FALSE(fs::exists(root / "disc.part"));
}

// A drive's first line: its mount point, and its label only when the label says more than the mount
// point's last name.
TEST(WizardDrives, TitleShowsTheLabelOnlyWhenItSaysMore) {
    qor::set_language(qor::language_english);
    struct Case {
        const char* root;
        const char* label;
        const char* title;
    };
    const Case cases[] = {
        {"/media/user/VANTRELLE2", "VANTRELLE2", "Copy from /media/user/VANTRELLE2"},
        {"/media/user/VANTRELLE2/", "VANTRELLE2", "Copy from /media/user/VANTRELLE2/"},
        {"/mnt/cdrom", "VANTRELLE2", "Copy from /mnt/cdrom  VANTRELLE2"},
        {"/mnt/cdrom", "", "Copy from /mnt/cdrom"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor::drive_title(c.root, c.label), c.title) << c.root << " " << c.label;
    qor::set_language(qor::language_german);
    EXPECT_EQ(qor::drive_title("/mnt/cdrom", ""), "Von /mnt/cdrom kopieren");
    qor::set_language(qor::language_english);
}

namespace {

// The wizard's chain on real jobs, each job's end handled as the window would handle it.
class WizardFailures : public WizardChain {
protected:
    void SetUp() override {
        WizardChain::SetUp();
        qor::LauncherState& s = qor::launcher_state();
        s.wizard_open = true;
        s.wizard_step = qor::wizard_disc;
        fs::create_directories(root / "disc");
        qor::testing::write_text(root / "disc" / "mine.txt", "the disc folder in use");
        s.ini.folder = (root / "disc").string();
        qor::write_launcher_ini(root, s.ini);
        source = root / "source";
        fs::copy(QOR_SAMPLE_DISC, source, fs::copy_options::recursive);
    }
    // Until no job runs and every job's end has been handled.
    void settle() {
        qor::LauncherState& s = qor::launcher_state();
        for (;;) {
            while (s.job.running)
                std::this_thread::sleep_for(5ms);
            qor::join_job_thread();
            if (s.job.start_time == handled)
                return;
            handled = s.job.start_time;
            qor::on_job_done(s.job.kind);
            qor::wait_for_folder_checks();
        }
    }
    // The disc folder in use and launcher.ini as they were.
    void expect_old_disc_folder(const char* what) {
        EXPECT_EQ(read_text(root / "disc" / "mine.txt"), "the disc folder in use") << what;
        const qor::LauncherIni ini = qor::read_launcher_ini(root);
        EXPECT_EQ(ini.folder, (root / "disc").string()) << what;
        EXPECT_EQ(ini.verified, 123) << what;
        EXPECT_FALSE(fs::exists(root / "disc.part")) << what;
    }
    fs::path source;
    double handled = 0;
};

// The first file of the sample's KVXQOR folder, the same size with other bytes: the quick check passes,
// the verify finds the row.
fs::path changed_file(const fs::path& disc) {
    fs::path first;
    for (const auto& e : fs::recursive_directory_iterator(disc / "KVXQOR"))
        if (e.is_regular_file() && e.file_size() > 0 && (first.empty() || e.path() < first))
            first = e.path();
    std::string bytes = read_text(first);
    for (char& c : bytes)
        c = static_cast<char>(c ^ 0x5A);
    qor::testing::write_text(first, bytes);
    return first.lexically_relative(disc);
}

} // namespace

TEST_F(WizardFailures, AnIncompleteFolderEndsOnTheDiscStepWithTheChecksMessage) {
    fs::remove(source / "SLUS_990.01");
    qor::start_wizard_copy(source);
    settle();
    qor::LauncherState& s = qor::launcher_state();
    EXPECT_EQ(s.wizard_step, qor::wizard_disc);
    EXPECT_EQ(s.wizard_message, "SLUS_990.01 is missing: this is not the North American Vantrelle 2 disc.");
    expect_old_disc_folder("incomplete");
}

TEST_F(WizardFailures, AVerifyFailureEndsOnTheDiscStepWithTheRowsMessage) {
    const fs::path changed = changed_file(source);
    qor::start_wizard_copy(source);
    settle();
    qor::LauncherState& s = qor::launcher_state();
    EXPECT_EQ(s.wizard_step, qor::wizard_disc);
    EXPECT_EQ(s.wizard_message,
              changed.generic_string() + " differs from the original disc: copy the disc again.");
    expect_old_disc_folder("verify");
}

// A recompiler that fails leaves the prepare step with its message and Try Again, which prepares again.
TEST_F(WizardFailures, AFailedPreparationStaysWithTryAgain) {
    qor::LauncherState& s = qor::launcher_state();
    write_script(s.paths.recompiler_exe, "echo run >> runs.txt; echo 'no room left'; exit 3");
    qor::start_wizard_copy(source);
    settle();
    EXPECT_EQ(s.wizard_step, qor::wizard_prepare);
    EXPECT_FALSE(s.job.running);
    EXPECT_NE(qor::job_message(s.job).find("no room left"), std::string::npos) << qor::job_message(s.job);
    EXPECT_EQ(s.prepare_status, qor::prepare_again);
    const qor::LauncherIni ini = qor::read_launcher_ini(root);
    EXPECT_GT(ini.verified, 123) << "the copy was verified and is in place";
    EXPECT_FALSE(fs::exists(root / "disc" / "mine.txt"));

    s.focus_id = 94;
    qor::run_action(94);
    EXPECT_TRUE(s.job.running || s.job.kind == qor::kind_prepare);
    settle();
    EXPECT_EQ(read_text(root / "runs.txt"), "run\nrun\n");
    EXPECT_EQ(s.wizard_step, qor::wizard_prepare);
}

// Cancel on the copy and on the preparation: the job's cancel message on the step the failure leads to.
TEST_F(WizardFailures, CancelGivesEachStepsCancelMessage) {
    qor::LauncherState& s = qor::launcher_state();
    // Enough bytes that the copy is still running when Cancel is chosen.
    qor::testing::write_text(source / "big.bin", std::string(std::size_t{48} << 20, 'x'));
    qor::start_wizard_copy(source);
    EXPECT_EQ(s.wizard_step, qor::wizard_copy);
    qor::run_action(75);
    settle();
    EXPECT_EQ(s.wizard_step, qor::wizard_disc);
    EXPECT_EQ(s.wizard_message, "Copy cancelled.");
    expect_old_disc_folder("copy");

    fs::remove(source / "big.bin");
    write_script(s.paths.recompiler_exe, "exec sleep 20");
    qor::start_wizard_copy(source);
    while (!(s.job.running && s.job.kind == qor::kind_prepare) && s.wizard_step != qor::wizard_disc) {
        std::this_thread::sleep_for(5ms);
        if (!s.job.running && s.job.start_time != handled) {
            qor::join_job_thread();
            handled = s.job.start_time;
            qor::on_job_done(s.job.kind);
            qor::wait_for_folder_checks();
        }
    }
    ASSERT_EQ(s.wizard_step, qor::wizard_prepare);
    qor::run_action(75);
    settle();
    EXPECT_EQ(s.wizard_step, qor::wizard_prepare);
    EXPECT_EQ(qor::job_message(s.job), "Cancelled.");
}
