// A game window and the presenter on a thread of their own, as the window thread runs them: the
// presenter's tests and the GPU renderer's use it. Every GL error on any context of the group fails the
// running test.
#pragma once

#include "native/gs/present/presenter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gs_test {

class PresenterThread {
public:
    // Opens a window of that client size made for OpenGL and starts the presenter in it.
    PresenterThread(int width, int height, present::testing::Seams seams = {});
    ~PresenterThread();
    PresenterThread(const PresenterThread&) = delete;
    PresenterThread& operator=(const PresenterThread&) = delete;

    // Whether the presenter started; else the reason.
    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    // What the presenter's context is (vendor, renderer, version).
    const std::string& renderer() const { return renderer_; }

    // Runs the function on the thread, its context current, and waits for it.
    void run(const std::function<void()>& task);
    // One present::Frame; the back buffer it drew, top row first (empty when nothing was drawn).
    std::vector<std::uint32_t> frame(const present::FrameInput& input);
    // Releases the presenter and closes the window; the thread ends.
    void close();

private:
    void body(int width, int height);

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool ready_ = false, quit_ = false, finished_ = false;
    bool started_ = false;
    std::string error_, renderer_;
};

// Settings for a picture pass: no filter effects, the given filter and aspect ratio.
present::FrameInput frame_of(const std::vector<std::uint32_t>& pixels, int width, int height, int filter,
                             int aspect_ratio);

// A test of whole GS runs with the GPU renderer: the renderer and the GS afresh, no switches, and the
// display presented without the window; all of it undone afterwards and the presenter, if the test
// opened one, closed.
class GpuRunTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<PresenterThread> presenter;
};

} // namespace gs_test
