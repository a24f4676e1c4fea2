// The packaged waiting program run in this process under the real scheduler and refresh tick, after the
// test gave the GS a frame: the game window opens at the first refresh, and the run stops when it is
// closed or cannot open, or goes on with SDL's dummy video driver.
#include "frontkit/settings.h"
#include "native/base/clock.h"
#include "native/base/log.h"
#include "native/core/guest_threads.h"
#include "native/core/refresh_tick.h"
#include "native/gs/gs.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/window.h"
#include "native/run/runtime.h"
#include "native/run/scheduler.h"
#include "native/tests/fixture_run.h"
#include "native/tests/game_window.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace qor;

class WindowRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::filesystem::path library = qor::testing::fresh_folder("window_run") / "qorcode.so";
        qor::testing::package_program(QOR_RECOMPILER, QOR_WAITING_ELF, library);
        table = qor::testing::load_code_table(library);
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        qor::testing::reset_run(table);
        gs::testing::reset_gs();
        // The window is the first of a process, whatever ran before (SDL_VIDEODRIVER counts again).
        gs_test::fresh_presentation();
        const std::filesystem::path folder = qor::testing::fresh_folder("window_run_settings");
        gs::testing::set_settings_file(folder / "qornative.ini");
        save_settings(folder / "qornative.ini", Settings{.fullscreen = 0});
        qor::testing::start_program(QOR_WAITING_ELF);
        qor::testing::show_test_frame();
        start_clock();
    }
    void TearDown() override {
        gs::Shutdown();
        gs::testing::reset_gs();
        gs::testing::set_settings_file({});
        guest_threads.clear();
    }
    // Runs the program until the run stops; returns what it wrote.
    static std::string run() {
        ::testing::internal::CaptureStdout();
        run_scheduler();
        return ::testing::internal::GetCapturedStdout();
    }
    static inline const QorCodeTable* table = nullptr;
};

TEST_F(WindowRun, ClosingTheWindowStopsTheRun) {
    // A long limit: on a loaded machine finding the window can take seconds, and the close ends the run.
    until_refreshes = 6000;
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        std::string id;
        for (int i = 0; i < 500 && id.empty(); ++i) {
            id = qor::testing::game_window_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        closed = !id.empty() && std::system((std::string(QOR_WM_DELETE_WINDOW) + " " + id).c_str()) == 0;
    });
    const std::string out = run();
    closer.join();
    EXPECT_TRUE(closed.load()) << "no window of this process was found to close";
    EXPECT_EQ(stop_reason(), "the window was closed") << out;
    EXPECT_LT(refresh_count, 6000u);
}

TEST_F(WindowRun, WithoutAVideoDriverTheRunStopsWithTheReason) {
    ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    until_refreshes = 600;
    const std::string out = run();
    ::unsetenv("SDL_VIDEODRIVER");
    EXPECT_EQ(stop_reason().rfind("the game window could not be opened: ", 0), 0u) << stop_reason() << out;
    EXPECT_LT(refresh_count, 600u);
}

TEST_F(WindowRun, WithSdlsDummyDriverTheRunGoesOn) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    until_refreshes = 30;
    const std::string out = run();
    ::unsetenv("SDL_VIDEODRIVER");
    EXPECT_EQ(stop_reason().rfind("game time limit of the run", 0), 0u) << stop_reason() << out;
    EXPECT_EQ(refresh_count, 30u);
    EXPECT_TRUE(gs::testing::window_is_open());
}

} // namespace
