/*
 * Runs a window and the presenter on their own thread and hands work to it one task at a time. The
 * constructor starts body() and waits until it has reported success or an error; run() then leaves
 * a task in a shared slot and blocks until the thread has finished it. One mutex and one condition
 * variable guard the slot and the flags. The loop also runs after a failed start, until close()
 * ends it.
 */
#include "native/gs/tests/presenter_fixture.h"

#include "host/window.h"
#include "native/gs/gl/gl.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace gs_test {

namespace {

// ADD_FAILURE does not leave the function, so the GL call that failed returns normally and the
// test goes on.
void fail_on_gl_error(const char* message) {
    ADD_FAILURE() << "GL error: " << message;
}

} // namespace

// The error handler, seams and capture switch are global and must be in place before the thread
// starts, because present::Init runs there at once.
PresenterThread::PresenterThread(int width, int height, present::testing::Seams seams) {
    gl::testing::set_error_handler(fail_on_gl_error);
    present::testing::set_seams(std::move(seams));
    present::testing::keep_captures(true);
    thread_ = std::thread([this, width, height] { body(width, height); });
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return ready_; });
}

// The thread is joined before the global seams are cleared, since it may still be using them.
PresenterThread::~PresenterThread() {
    close();
    present::testing::keep_captures(false);
    present::testing::set_seams({});
}

void PresenterThread::body(int width, int height) {
    std::string error;
    auto window = host::Window::create(
        {"presenter test", "QORPresenterTest", 0, 0, width, height, false, false, true}, &error);
    bool ok = false;
    if (window) {
        window->show();
        ok = present::Init(*window, &error);
        if (ok) {
            // The presenter's tests want OpenGL 4.5 core, and say loudly when the display has less.
            std::string check;
            if (!gl::CheckContext(&check)) {
                ok = false;
                error = check;
            }
            renderer_ = gl::DescribeContext();
        }
    }
    {
        std::lock_guard lock(lock_);
        started_ = ok;
        error_ = error;
        ready_ = true;
    }
    changed_.notify_all();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(lock_);
            // The wait ends after 10 ms even without a task, so window messages are handled
            // between tasks.
            changed_.wait_for(lock, std::chrono::milliseconds(10), [&] { return quit_ || task_; });
            if (quit_)
                break;
            // Taking the task empties the slot, so it runs once.
            task = std::exchange(task_, nullptr);
        }
        host::Event e;
        while (host::wait_event(e, 0)) {
        }
        if (task) {
            // The lock is not held while the task runs.
            task();
            {
                std::lock_guard lock(lock_);
                finished_ = true;
            }
            changed_.notify_all();
        }
    }
    // The presenter goes before the window it draws in.
    if (ok)
        present::Release();
    window.reset();
    present::SkipDevice();
}

// Must not be called from inside a task, which would wait for itself. After close() it returns
// without running anything.
void PresenterThread::run(const std::function<void()>& task) {
    if (!thread_.joinable())
        return;
    std::unique_lock lock(lock_);
    task_ = task;
    finished_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return finished_; });
}

std::vector<std::uint32_t> PresenterThread::frame(const present::FrameInput& input) {
    std::vector<std::uint32_t> out;
    run([&] {
        const std::uint64_t swaps = present::testing::swaps();
        present::Frame(input);
        std::int32_t w = 0, h = 0;
        // An unchanged swap count means nothing was drawn, and the last capture would be an older
        // frame's.
        if (present::testing::swaps() != swaps)
            out = present::testing::last_capture(w, h);
    });
    return out;
}

void PresenterThread::close() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

present::FrameInput frame_of(const std::vector<std::uint32_t>& pixels, int width, int height, int filter,
                             int aspect_ratio) {
    present::FrameInput in;
    // The input points into the caller's vector, which must outlive its use.
    in.frame_pixels = pixels.empty() ? nullptr : pixels.data();
    in.frame_width = width;
    in.frame_height = height;
    in.frame_is_new = true;
    in.settings.filter = filter;
    in.settings.aspect_ratio = aspect_ratio;
    in.settings.antialiasing = 0;
    in.settings.sharpen = 0;
    in.settings.scanlines = 0;
    in.settings.vsync = 0;
    return in;
}

void GpuRunTest::SetUp() {
    gpu::testing::reset();
    gs::testing::reset_gs();
    gs::testing::set_switches({});
    gs::testing::present_without_window(true);
}

void GpuRunTest::TearDown() {
    gpu::testing::hand_core_work(false);
    gs::testing::present_without_window(false);
    gs::testing::set_switches({});
    gs::testing::reset_gs();
    gpu::testing::reset();
    present::testing::keep_captures(false);
    if (presenter)
        presenter->close();
}

} // namespace gs_test
