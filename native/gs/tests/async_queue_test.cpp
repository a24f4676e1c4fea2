// The async GS queue: where commands are applied, the pacing of presents, image data in and around its
// ring, and the readers that wait for the GS thread.
#include "native/base/thread_registry.h"
#include "native/gs/async_queue.h"
#include "native/gs/frame.h"
#include "native/gs/gs.h"
#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/registers.h"
#include "native/gs/stats.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/window.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using gs_reference::ScriptBuilder;
namespace reg = gs_reference::reg;

class GsQueue : public ::testing::Test {
protected:
    void TearDown() override {
        gs_test::use_threads(0, 0, false);
        gs::testing::present_without_window(false);
    }
    static std::uint64_t frames_shown() { return std::atomic_ref(gs::live_stats.frames_shown).load(); }
    // A 64 x 64 frame at block 0 on the display, with a background that takes the GS thread a while.
    static void shown_frame_with_work(int sprites) {
        ScriptBuilder b;
        b.write(reg::frame_1, gs_reference::frame_register(0, 16, 0x00));
        b.write(reg::scissor_1, gs_reference::scissor_register(0, 1023, 0, 1023));
        b.write(reg::xyoffset_1, 0);
        b.write(reg::test_1, 0);
        b.prim(gs_reference::prim_register(6));
        for (int i = 0; i < sprites; ++i)
            b.sprite(0, 0, 1024, 1024, 0x80000000 | std::uint32_t(i));
        gs::WritePrivileged(0x12000000, 1, 8);
        gs::WritePrivileged(0x12000070, 16 << 9, 8);
        gs::WritePrivileged(0x12000080, 63ull << 32 | 63ull << 44, 8);
        gs_test::play(b.script);
    }
};

TEST_F(GsQueue, WithTheQueueOffCommandsApplyOnTheCaller) {
    gs_test::use_threads(0, 0, false);
    EXPECT_EQ(gs::RunningQueue(), nullptr);
    gs::WriteRegister(reg::texa, 0x1234);
    EXPECT_EQ(gs::registers.texa, 0x1234u);
}

TEST_F(GsQueue, WithTheQueueOnTheGsThreadAppliesThem) {
    gs_test::use_threads(0, 0, true);
    gs::AsyncQueue* q = gs::RunningQueue();
    ASSERT_NE(q, nullptr);
    const std::uint64_t pushed = q->pushed();
    gs::WriteRegister(reg::texa, 0x1234);
    gs::WriteStq(0x3F800000, 0x40000000, 0x40400000);
    gs::WritePrivileged(0x12000090, 0x55, 8); // DISPFB2
    EXPECT_EQ(q->pushed() - pushed, 3u);
    gs_test::settle();
    EXPECT_EQ(gs::registers.texa, 0x1234u);
    EXPECT_EQ(gs::registers.st, 0x400000003F800000u);
    EXPECT_EQ(gs::registers.q, 3.0f);
    EXPECT_EQ(gs::registers.dispfb2, 0x55u);
    bool registered = false;
    for (const qor::RegisteredThread& t : qor::ThreadSnapshot())
        registered |= t.group == "gs";
    EXPECT_TRUE(registered);
}

TEST_F(GsQueue, EventRegistersStayOnTheGameThread) {
    gs_test::use_threads(0, 0, true);
    const std::uint64_t pushed = gs::RunningQueue()->pushed();
    gs::WriteRegister(0x60, 0xFFFFFFFF00000007); // SIGNAL
    gs::WriteRegister(0x62, 0x9);                // LABEL
    gs::WritePrivileged(0x12001010, 0x300, 8);   // IMR
    EXPECT_EQ(gs::RunningQueue()->pushed(), pushed);
    EXPECT_EQ(gs::ReadPrivileged(0x12001080, 0), 0x900000007u);
    EXPECT_EQ(gs::ReadPrivileged(0x12001010, 0), 0x300u);
}

TEST_F(GsQueue, ASecondPresentWaitsUntilTheFirstIsApplied) {
    gs_test::use_threads(0, 0, true);
    // Big sprites drawn on the GS thread keep the first present queued for a while.
    shown_frame_with_work(40);
    gs::Present();
    gs::Present();
    EXPECT_GE(frames_shown(), 1u);
    gs_test::settle();
    EXPECT_EQ(frames_shown(), 2u);
    std::lock_guard lock(gs::frame_lock);
    EXPECT_EQ(gs::shown_frame.width, 64);
    EXPECT_EQ(gs::shown_frame.pixels[0], 0x270000u); // the last sprite's red, read out in bits 16-23
}

TEST_F(GsQueue, ABlockAbove16MiBIsAppliedAfterADrain) {
    gs_test::use_threads(0, 0, true);
    gs::AsyncQueue* q = gs::RunningQueue();
    gs_test::start_upload(0x00, 0, 16, 0, 0, 1024, 1024);
    std::vector<std::uint8_t> block(70 << 20);
    for (std::size_t i = 0; i < block.size(); i += 4)
        block[i] = std::uint8_t(i >> 12);
    const std::uint64_t position = q->data_position();
    gs::WriteImageData(block.data(), block.size());
    EXPECT_EQ(q->data_position(), position);
    // Drained before and applied on this thread: memory holds it when the call returns.
    EXPECT_EQ(gs::read_pixel(0x00, 0, 16, 1023, 1023), block[(1024 * 1024 - 1) * 4]);
    EXPECT_EQ(gs::read_pixel(0x00, 0, 16, 5, 3), block[(3 * 1024 + 5) * 4]);
}

TEST_F(GsQueue, ABlockThatWouldCrossTheDataRingsEndStartsAtItsBeginning) {
    gs_test::use_threads(0, 0, true);
    gs::AsyncQueue* q = gs::RunningQueue();
    const std::vector<std::uint8_t> filler(10 << 20, 0xEE);
    for (int i = 0; i < 6; ++i)
        gs::WriteImageData(filler.data(), filler.size()); // no transfer runs: dropped
    ASSERT_EQ(q->data_position(), 60u << 20);
    gs_test::start_upload(0x00, 0, 16, 0, 0, 1024, 1024);
    std::vector<std::uint8_t> block = gs_test::random_bytes(10 << 20, 41);
    gs::WriteImageData(block.data(), block.size());
    EXPECT_EQ(q->data_position(), gs::data_ring_bytes + (10u << 20));
    block.resize(4 << 20);
    EXPECT_EQ(gs_test::read_back(0x00, 0, 16, 0, 0, 1024, 1024), block);
}

TEST_F(GsQueue, AfterShutdownWritesApplyOnTheCaller) {
    gs_test::use_threads(2, 2, true);
    gs::WriteRegister(reg::texa, 0x77);
    gs::Shutdown();
    EXPECT_EQ(gs::RunningQueue(), nullptr);
    EXPECT_EQ(gs::registers.texa, 0x77u);
    gs::WriteRegister(reg::texa, 0x78);
    EXPECT_EQ(gs::registers.texa, 0x78u);
}

TEST_F(GsQueue, AReadBackSeesTheWritesBeforeIt) {
    gs_test::use_threads(3, 3, true);
    const std::vector<std::uint8_t> data = gs_test::random_bytes(32 * 32 * 4, 5);
    gs_test::upload(0x00, 0x200, 1, 0, 0, 32, 32, data);
    EXPECT_EQ(gs_test::read_back(0x00, 0x200, 1, 0, 0, 32, 32), data);
    ScriptBuilder b;
    b.write(reg::frame_1, gs_reference::frame_register(0x200 / 32, 1, 0x00));
    b.write(reg::scissor_1, gs_reference::scissor_register(0, 63, 0, 63));
    b.write(reg::test_1, 0);
    b.prim(gs_reference::prim_register(6));
    b.sprite(0, 0, 32, 32, 0x80ABCDEF);
    gs_test::play(b.script);
    const std::vector<std::uint8_t> drawn = gs_test::read_back(0x00, 0x200, 1, 0, 0, 32, 32);
    EXPECT_EQ(drawn[0], 0xEF);
    EXPECT_EQ(drawn[drawn.size() - 2], 0xAB);
}

// The fill test through the front doors, with the queue and workers as a run has them, draws what the
// one-thread path draws: every pixel of its frames (its depth buffer lies clear of its texture).
TEST_F(GsQueue, TheFillTestDrawsEveryPixelOfItsFrames) {
    for (const int threads : {0, 2}) {
        gs_test::use_threads(threads, threads, threads > 0);
        EXPECT_GT(gs::FillTest(2, true, true), 0.0);
        const gs::Stats& stats = *gs::GetStats();
        EXPECT_EQ(stats.pixels, 2u * 512 * 448) << threads << " workers";
        EXPECT_EQ(stats.texture_decodes, 1u) << threads << " workers";
    }
}

} // namespace
