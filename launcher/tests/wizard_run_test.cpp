// The wizard from disc to game in-process, with the launcher's real window and loop under Xvfb, the real
// recompiler and the fixture runtime on a fresh fixture root, driven by key events through the window's
// own key handling. A frame of every step is kept (build/screenshots/launcher/wizard-run-*.png).
#include "launcher/launcher_main.h"

#include "frontkit/localisation.h"
#include "frontkit/settings.h"
#include "host/tests/temp_folder.h"
#include "host/window.h"
#include "launcher/chrome.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/tests/test_files.h"
#include "launcher/window.h"

#include "sample/host_checksum.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qor::testing::read_text;
using qor::testing::write_script;
using qor::testing::write_text;

constexpr std::uint16_t key_enter = 0x0D, key_escape = 0x1B, key_up = 0x26, key_right = 0x27;

constexpr const char* step_names[] = {"welcome", "disc", "copy", "check", "prepare", "ready"};

void press(std::uint16_t key) {
    host::Event e;
    e.kind = host::EventKind::key_down;
    e.window = qor::launcher_state().window->id();
    e.virtual_key = key;
    host::testing::push_event(e);
}

void close_launcher() {
    host::Event close;
    close.kind = host::EventKind::close;
    host::testing::push_event(close);
}

// A frame of the window's state as it is now, kept for review under the run's name.
void keep_frame(const std::string& name) {
    qor::LauncherState& s = qor::launcher_state();
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.client_width, s.client_height);
    cairo_t* cr = cairo_create(surface);
    qor::paint_all(cr);
    cairo_destroy(cr);
    fs::create_directories(QOR_SCREENSHOTS);
    EXPECT_TRUE(qor::write_png(fs::path(QOR_SCREENSHOTS) / ("wizard-run-" + name + ".png"), surface)) << name;
    cairo_surface_destroy(surface);
}

std::string mount_line(const fs::path& point) {
    return "40 1 7:3 / " + point.string() + " ro,relatime shared:9 - iso9660 /dev/loop3 ro\n";
}

// What the ticks saw of one run.
struct Seen {
    std::set<std::int32_t> steps;
    bool settings_at_ready = false; // qornative.ini existed when the ready step first showed
    std::int32_t resolution_at_ready = -1;
    std::int32_t recommended = -1;
    bool hidden_while_game = false;
    bool game_ended = false;
    bool wizard_after = true;
    std::int32_t page_after = -1;
    std::string play_error;
    double drive_seconds = -1; // from the mount's line to the drive on the disc step
    bool timed_out = false;
};

class WizardRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "the wizard's run needs an X server (run under xvfb-run)";
        ASSERT_NE(std::getenv("QOR_TEST_EXPECTED_DISC"), nullptr);
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_wizard_run");
        fs::create_directories(root / "run");
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("QOR_TEST_MOUNTINFO", (root / "mounts").c_str(), 1);
        // The game on the software GS: the GPU renderer at the default 4x on llvmpipe draws the sample
        // many times slower than these runs wait for.
        ::setenv("QOR_GPU", "0", 1);
        ::unsetenv("QOR_LAUNCHER_DIR");
        write_text(root / "mounts", "");
        // Events that jobs and games of earlier tests in this process posted are no part of this run.
        for (host::Event stale; host::wait_event(stale, 0);) {
        }
        qor::testing::use_own_folder(root);
        fs::copy_file(QOR_RECOMPILER, root / "qorrecomp");
        fs::copy_file(QOR_FIXTURE_RUNTIME, root / "Vantrelle2Native.copy");
        // A short pause before the runtime lets the ticks see the game running.
        write_script(root / "Vantrelle2Native",
                     "sleep 0.3; exec \"$(dirname \"$0\")/Vantrelle2Native.copy\" \"$@\"");
    }
    void TearDown() override {
        qor::testing::on_each_tick({});
        qor::testing::on_each_event({});
        qor::testing::use_own_folder({});
        qor::reset_launcher_state();
        ::unsetenv("QOR_GPU");
        ::unsetenv("QOR_TEST_MOUNTINFO");
        fs::remove_all(root);
    }

    // Runs the launcher; each tick notes the step, keeps a frame of a step the first time it shows and
    // calls act, which may press keys. The run is closed after 60 s at the latest.
    int run(const std::vector<std::string>& words, Seen& seen, std::function<void(Seen&)> act) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool closing = false;
        // A step can pass between two ticks (the check of the small sample takes less than one), so the
        // steps are also noted after each event.
        const auto note_step = [&] {
            qor::LauncherState& s = qor::launcher_state();
            if (s.wizard_open && seen.steps.insert(s.wizard_step).second) {
                keep_frame(std::string(step_names[s.wizard_step]) + (words.empty() ? "-second" : ""));
                if (s.wizard_step == qor::wizard_ready) {
                    seen.settings_at_ready = fs::exists(root / "qornative.ini");
                    seen.resolution_at_ready = qor::load_settings(root / "qornative.ini").resolution;
                    seen.recommended = s.recommended_resolution;
                    qor::set_language(qor::language_english);
                }
            }
        };
        qor::testing::on_each_event(note_step);
        qor::testing::on_each_tick([&, act, note_step] {
            qor::LauncherState& s = qor::launcher_state();
            note_step();
            if (s.game_process && !s.window->visible())
                seen.hidden_while_game = true;
            if (!closing && std::chrono::steady_clock::now() > deadline) {
                seen.timed_out = true;
                closing = true;
                close_launcher();
            }
            if (!closing)
                act(seen);
        });
        return qor::launcher_main(words);
    }
    fs::path root;
};

} // namespace

// --setup-from the sample's fixture disc: copy, check, prepare, ready; Enter on "Play Now" runs the sample
// with the window hidden, and the Play page shows how it ended.
TEST_F(WizardRun, SetupFromAFolderGoesFromTheDiscToTheGame) {
    Seen seen;
    bool played = false, game_seen = false, closed = false;
    const int code = run({"--setup-from", QOR_SAMPLE_DISC}, seen, [&](Seen& seen) {
        qor::LauncherState& s = qor::launcher_state();
        if (!played && s.wizard_open && s.wizard_step == qor::wizard_ready && s.focus_id == 92) {
            played = true;
            press(key_enter);
        }
        if (s.game_process)
            game_seen = true;
        if (game_seen && !s.game_process && s.ini.sessions > 0 && !closed) {
            closed = true;
            seen.game_ended = true;
            seen.wizard_after = s.wizard_open;
            seen.page_after = s.page;
            seen.play_error = s.play_error;
            keep_frame("played");
            close_launcher();
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(seen.timed_out);
    EXPECT_EQ(seen.steps, (std::set<std::int32_t>{qor::wizard_copy, qor::wizard_check, qor::wizard_prepare,
                                                  qor::wizard_ready}));
    EXPECT_TRUE(seen.settings_at_ready) << "the first preparation of a first run saves the settings";
    EXPECT_EQ(seen.resolution_at_ready, seen.recommended);
    EXPECT_TRUE(seen.hidden_while_game);
    ASSERT_TRUE(seen.game_ended);
    EXPECT_FALSE(seen.wizard_after);
    EXPECT_EQ(seen.page_after, qor::page_play);
    EXPECT_EQ(seen.play_error, "The game stopped: the game called Exit(" +
                                   std::to_string(sample_program::expected_exit()) + ")");
    const qor::LauncherIni ini = qor::read_launcher_ini(root);
    EXPECT_EQ(ini.folder, (root / "disc").string());
    EXPECT_GT(ini.verified, 0);
    EXPECT_TRUE(fs::is_regular_file(root / "disc" / "SLUS_990.01"));
    EXPECT_FALSE(fs::exists(root / "disc.part")) << "the copy was moved into place";
    EXPECT_TRUE(fs::is_regular_file(root / "qorcode.so"));
}

// A fresh root starts at the welcome step; the disc, mounted while the disc step shows, appears as a drive
// by itself within about 2 s; choosing it runs the same chain, and "Open the Launcher" ends on the Play
// page. Escape on the disc step went back to welcome first.
TEST_F(WizardRun, AMountedDiscAppearsOnTheDiscStepAndIsCopied) {
    Seen seen;
    // The run's script: once the step shows with that item focused, the keys are pressed. A step of -1
    // is the mount and the wait for the drive; Up moves from the folder button to the drive above it.
    struct Stage {
        std::int32_t step;
        int focus;
        std::vector<std::uint16_t> keys;
    };
    const Stage stages[] = {
        {qor::wizard_welcome, 90, {key_enter}}, {qor::wizard_disc, 91, {key_escape}},
        {qor::wizard_welcome, 90, {key_enter}}, {qor::wizard_disc, 91, {}},
        {-1, 91, {key_up, key_enter}},          {qor::wizard_ready, 92, {key_right, key_enter}},
    };
    std::size_t stage = 0;
    std::chrono::steady_clock::time_point mounted;
    const int code = run({}, seen, [&](Seen& seen) {
        qor::LauncherState& s = qor::launcher_state();
        if (stage == std::size(stages)) {
            if (!s.wizard_open) {
                seen.wizard_after = false;
                seen.page_after = s.page;
                close_launcher();
                ++stage;
            }
            return;
        }
        if (stage > std::size(stages))
            return;
        const Stage& now = stages[stage];
        if (now.step == -1) {
            if (s.drives.empty())
                return;
            seen.drive_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - mounted).count();
            keep_frame("drive-second");
        } else if (!s.wizard_open || s.wizard_step != now.step || s.focus_id != now.focus) {
            return;
        }
        if (stage == 3) { // the disc step again: the disc is mounted
            write_text(root / "mounts", mount_line(QOR_SAMPLE_DISC));
            mounted = std::chrono::steady_clock::now();
        }
        for (std::uint16_t key : now.keys)
            press(key);
        ++stage;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(seen.timed_out) << "stage " << stage;
    EXPECT_EQ(stage, std::size(stages) + 1);
    EXPECT_GE(seen.drive_seconds, 0);
    EXPECT_LT(seen.drive_seconds, 3.0);
    EXPECT_EQ(seen.steps,
              (std::set<std::int32_t>{qor::wizard_welcome, qor::wizard_disc, qor::wizard_copy,
                                      qor::wizard_check, qor::wizard_prepare, qor::wizard_ready}));
    EXPECT_EQ(seen.page_after, qor::page_play);
    const qor::LauncherIni ini = qor::read_launcher_ini(root);
    EXPECT_EQ(ini.folder, (root / "disc").string());
    EXPECT_GT(ini.verified, 0);
    EXPECT_FALSE(fs::exists(root / "disc.part"));
}
