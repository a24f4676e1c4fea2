/*
 * Plays the user's choice of a disc folder with a fake zenity script, and checks where the wizard
 * goes, which job starts and what launcher.ini keeps. PATH is cut down to one temp folder, so a
 * test decides whether a picker exists and what it answers. pick() carries a choice through the
 * picker, its delivery and the folder check, all acting on the process-wide launcher state. The
 * last test holds the checker back to see the setup page while a check is running.
 */
#include "launcher/disc_folder.h"

#include "frontkit/drawing.h"
#include "host/tests/temp_folder.h"
#include "launcher/disc_jobs.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using qor::testing::read_text;
using qor::testing::write_script;
using qor::testing::write_text;

class DiscPicker : public ::testing::Test {
protected:
    void SetUp() override {
        base = host::testing::fresh_temp_folder("launcher_picker");
        // The space in the name shows that the picker's answer is taken as one whole line.
        disc = base / "my disc";
        fs::copy(QOR_SAMPLE_DISC, disc, fs::copy_options::recursive);
        fs::create_directories(base / "bin");
        // Copied into a string before setenv, which may overwrite or move the text that getenv
        // points to.
        saved_path = std::getenv("PATH");
        ::setenv("PATH", (base / "bin").c_str(), 1);
        qor::reset_launcher_state();
        qor::LauncherState& s = qor::launcher_state();
        s.paths.root = base;
        s.paths.default_disc_folder = base / "disc";
    }
    void TearDown() override {
        // The job thread works on the state's job record and on files under base, so it must end
        // before either is taken away.
        qor::join_job_thread();
        qor::reset_launcher_state();
        ::setenv("PATH", saved_path.c_str(), 1);
        ::unsetenv("QOR_TEST_MOUNTINFO");
        fs::remove_all(base);
    }
    // Picks with the fake picker and waits until the choice and its check have been acted on.
    void pick() {
        qor::pick_disc_folder();
        // A failure here returns only from pick(), and the calling test goes on with its own
        // checks.
        ASSERT_TRUE(qor::testing::wait_for_folder_pick(10000));
        qor::deliver_folder_pick();
        qor::wait_for_folder_checks();
    }
    fs::path base, disc;
    std::string saved_path;
};

TEST_F(DiscPicker, ActsOnTheChoice) {
    const fs::path empty = base / "empty";
    fs::create_directories(empty);
    const fs::path drive = base / "media" / "DISC";
    // fs::copy creates the last folder of its target but not the parents.
    fs::create_directories(drive.parent_path());
    fs::copy(QOR_SAMPLE_DISC, drive, fs::copy_options::recursive);
    // Makes the drive folder count as an optical disc: the same files elsewhere are used in place,
    // while from here they are copied first.
    write_text(base / "mountinfo", "30 1 11:0 / " + drive.string() + " ro shared:1 - iso9660 /dev/sr0 ro\n");
    ::setenv("QOR_TEST_MOUNTINFO", (base / "mountinfo").c_str(), 1);
    struct Case {
        const char* name;
        std::string picker; // the fake zenity's body; empty: no picker installed
        bool wizard;
        std::int32_t step;
        std::string message;
        std::int32_t job;   // the job started
        std::string folder; // launcher.ini's disc folder after
    };
    // Like zenity, prints the chosen path and a newline. The path stands in single quotes for the
    // shell, so it must not contain one.
    const auto choose = [](const fs::path& p) { return "printf '%s\\n' '" + p.string() + "'"; };
    // Only a disc folder that passed its check is stored; the optical drive starts a copy but is
    // not stored itself. A cancelled picker leaves the wizard closed, whereas a missing one opens
    // it with an explanation.
    const Case cases[] = {
        {"an optical drive", choose(drive), true, qor::wizard_copy, "", qor::kind_copy, ""},
        {"a folder with the disc", choose(disc), true, qor::wizard_check, "", qor::kind_verify,
         disc.string()},
        {"an empty folder", choose(empty), true, qor::wizard_disc,
         "This folder does not hold the contents of a PlayStation 2 disc (SYSTEM.CNF is missing).",
         qor::kind_none, ""},
        {"cancelled", "exit 1", false, qor::wizard_welcome, "", qor::kind_none, ""},
        {"no picker", "", true, qor::wizard_disc, std::string(qor::no_picker_text), qor::kind_none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The job of the case before must have ended before its record is reset.
        qor::join_job_thread();
        qor::reset_launcher_state();
        qor::LauncherState& s = qor::launcher_state();
        s.paths.root = base;
        s.paths.default_disc_folder = base / "disc";
        fs::remove(base / "launcher.ini");
        fs::remove(base / "bin" / "zenity");
        if (!c.picker.empty())
            write_script(base / "bin" / "zenity", c.picker);
        pick();
        EXPECT_EQ(s.wizard_open, c.wizard);
        EXPECT_EQ(s.wizard_step, c.step);
        EXPECT_EQ(s.wizard_message, c.message);
        EXPECT_EQ(s.job.kind, c.job);
        // The job writes its message from its own thread, so the ini and the message are read only
        // after the join.
        qor::join_job_thread();
        EXPECT_EQ(qor::read_launcher_ini(base).folder, c.folder);
        EXPECT_EQ(qor::job_message(s.job), "") << "the started job ran to its end";
    }
}

// A choice while another job runs is refused on the disc step, and nothing is stored.
TEST_F(DiscPicker, BusyLeavesTheDiscStepAndTheIniAlone) {
    qor::LauncherState& s = qor::launcher_state();
    s.ini.folder = "/old/disc";
    qor::write_launcher_ini(base, s.ini);
    const std::string ini_before = read_text(base / "launcher.ini");
    // Only the record is marked as running; no thread works on it, so the launcher stays busy
    // until finish_job below.
    ASSERT_TRUE(qor::start_job(s.job, qor::kind_check_package)); // a package check that keeps running
    write_script(base / "bin" / "zenity", "printf '%s\\n' '" + disc.string() + "'");
    pick();
    EXPECT_TRUE(s.wizard_open);
    EXPECT_EQ(s.wizard_step, qor::wizard_disc);
    EXPECT_EQ(s.wizard_message, qor::busy_text);
    EXPECT_EQ(read_text(base / "launcher.ini"), ini_before);
    EXPECT_EQ(s.ini.folder, "/old/disc");
    qor::finish_job(s.job, "", {});

    // The wizard is not stuck: the next choice goes on.
    pick();
    EXPECT_EQ(s.wizard_step, qor::wizard_check);
    EXPECT_EQ(s.ini.folder, disc.string());
}

// A check runs on the checker thread: the caller goes on, and the page shows "Checking..." with the
// check and prepare buttons disabled until the result is delivered.
TEST_F(DiscPicker, ACheckDoesNotHoldTheCaller) {
    qor::LauncherState& s = qor::launcher_state();
    s.ini.folder = disc.string();
    s.folder_check_code = 0;
    qor::start_drawing_kit();
    // Held before the check is asked for; otherwise it could finish before the page is drawn.
    qor::testing::hold_folder_checks(true);
    qor::recheck_disc_folder();
    EXPECT_TRUE(qor::folder_check_running());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 720);
    cairo_t* cr = cairo_create(surface);
    const auto has_item = [&](int id) {
        for (const qor::FocusItem& item : s.focus_items)
            if (item.id == id)
                return true;
        return false;
    };
    // Emptied before each drawing, so that items from an earlier one cannot answer for this one. A
    // disabled button adds no item.
    s.focus_items.clear();
    qor::draw_setup_page(cr);
    EXPECT_FALSE(has_item(70) || has_item(71));
    EXPECT_TRUE(has_item(72));
    // Must come before the wait, which would otherwise wait for a check that is still held.
    qor::testing::hold_folder_checks(false);
    qor::wait_for_folder_checks();
    EXPECT_FALSE(qor::folder_check_running());
    EXPECT_EQ(s.folder_check_code, 0);
    s.focus_items.clear();
    qor::draw_setup_page(cr);
    EXPECT_TRUE(has_item(70) && has_item(71));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

} // namespace
