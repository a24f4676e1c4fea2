// Without job workers every wait returns at once and a parallel loop runs on its caller; the counters'
// snapshot gathers what the workers count apart.
#include "native/gs/async_queue.h"
#include "native/gs/jobs.h"
#include "native/gs/stats.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The GS tests of this program hold the one-thread path to the reference: no GS threads at all. The
// threaded paths are held to this one in gs_thread_tests.
class OneThreadGs : public ::testing::Environment {
public:
    void SetUp() override {
        gs::testing::restart_queue(false);
        gs::testing::restart_job_threads(0, 0);
    }
};
const ::testing::Environment* const one_thread_gs = ::testing::AddGlobalTestEnvironment(new OneThreadGs);

TEST(GsJobs, AParallelLoopRunsEveryIndexInOrderOnTheCaller) {
    std::vector<int> ran;
    const std::thread::id caller = std::this_thread::get_id();
    gs::ParallelFor(3, 6, [&](int i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        ran.push_back(i);
    });
    EXPECT_EQ(ran, (std::vector<int>{3, 4, 5, 6}));
    gs::ParallelFor(5, 4, [&](int i) { ran.push_back(i); });
    EXPECT_EQ(ran.size(), 4u);
}

TEST(GsStats, TheSnapshotAddsTheWorkersTotalsAndKeepsTheRest) {
    gs::testing::reset_stats();
    gs::live_stats.transfers = 3;
    gs::live_stats.unsupported = 2;
    gs::pixels_total = 10;
    gs::textured_pixels_total = 4;
    gs::shaded_pixels_total = 6;
    gs::unsupported_texels_total = 5;
    const gs::Stats& s = *gs::GetStats();
    EXPECT_EQ(s.transfers, 3u);
    EXPECT_EQ(s.pixels, 10u);
    EXPECT_EQ(s.textured_pixels, 4u);
    EXPECT_EQ(s.shaded_pixels, 6u);
    EXPECT_EQ(s.unsupported, 7u);
    EXPECT_EQ(s.transfer_time, 0u);
    gs::testing::reset_stats();
}

} // namespace
