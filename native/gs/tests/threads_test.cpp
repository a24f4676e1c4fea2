// The job ring, its workers and the parallel-for pool: the counts, the bands, the waits and what a held
// worker shows about them, and the texel arrays that finished jobs give up.
#include "native/base/switches.h"
#include "native/base/thread_registry.h"
#include "native/gs/async_queue.h"
#include "native/gs/gs.h"
#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/registers.h"
#include "native/gs/stats.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/texture_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

namespace {

using gs_reference::ScriptBuilder;
using gs_test::Tex0;
namespace reg = gs_reference::reg;

TEST(GsThreadCounts, WorkersAndPoolThreadsFollowTheSettingAndTheMachine) {
    struct Row {
        const char* setting; // null: QOR_GS_THREADS unset
        unsigned hardware;
        int workers, pool;
    };
    const Row rows[] = {
        {nullptr, 16, 10, 15}, {nullptr, 12, 7, 11},  {nullptr, 6, 4, 5},
        {nullptr, 4, 2, 3},    {nullptr, 3, 0, 2},    {nullptr, 2, 0, 1},
        {nullptr, 1, 0, 0},    {nullptr, 64, 16, 15}, {"1", 16, 0, 1},
        {"0", 16, 0, 0},       {"2", 1, 2, 2},        {"3", 16, 3, 3},
        {"15", 2, 15, 15},     {"16", 2, 16, 15},     {"17", 2, 16, 15},
        {"-1", 16, 16, 15},    {"-40", 2, 16, 15},    {"99999999999999999999", 4, 16, 15},
        {"abc", 16, 0, 0},     {" 8", 2, 8, 8},
    };
    for (const Row& row : rows) {
        const std::string name = row.setting ? row.setting : "unset";
        EXPECT_EQ(gs::JobWorkerCount(row.setting, row.hardware), row.workers)
            << name << " on " << row.hardware << " hardware threads";
        EXPECT_EQ(gs::PoolThreadCount(row.setting, row.hardware), row.pool)
            << name << " on " << row.hardware << " hardware threads";
    }
}

// Rows 13-30 over 3 workers: every row drawn once, by the worker whose bands hold it.
TEST(GsThreadCounts, AJobsRowsSplitIntoBandsOfEightOverTheWorkers) {
    const std::int32_t y0 = 13, y1 = 30;
    const std::vector<std::vector<std::pair<int, int>>> expected = {{{24, 30}}, {{13, 15}}, {{16, 23}}};
    for (int a = 0; a < 3; ++a) {
        std::vector<std::pair<int, int>> drawn;
        for (std::int32_t f = gs::FirstBandRow(y0, a, 3); f <= y1; f += 8 * 3)
            drawn.push_back({std::max(y0, f), std::min(f + 7, y1)});
        EXPECT_EQ(drawn, expected[std::size_t(a)]) << "worker " << a;
    }
    // Bands far down the frame go round the workers in turn.
    EXPECT_EQ(gs::FirstBandRow(400, 0, 4), 416);
    EXPECT_EQ(gs::FirstBandRow(400, 2, 4), 400);
}

// The count of workers that draw a job is the count that finds a band in its box: one too few frees
// its texels while a worker still samples them, one too many keeps them for good.
TEST(GsThreadCounts, DrawingWorkersAreTheWorkersWithABandInTheBox) {
    struct Box {
        std::int32_t y0, y1;
        int workers;
    };
    const Box boxes[] = {{0, 7, 8},  {13, 15, 3}, {13, 16, 3},  {13, 30, 3},   {7, 8, 2},
                         {0, 63, 8}, {0, 447, 8}, {5, 100, 16}, {440, 447, 8}, {9, 8, 4}};
    for (const Box& b : boxes) {
        int with_band = 0;
        for (int a = 0; a < b.workers; ++a)
            with_band += gs::FirstBandRow(b.y0, a, b.workers) <= b.y1 ? 1 : 0;
        EXPECT_EQ(gs::DrawingWorkers(b.y0, b.y1, b.workers), with_band)
            << "rows " << b.y0 << ".." << b.y1 << " over " << b.workers << " workers";
    }
}

// A held worker pool: jobs queue up, and whatever waits for them can be seen waiting.
class GsRing : public ::testing::Test {
protected:
    void SetUp() override { start(false); }
    // Three workers, the queue on or off, and the fixture's frame and sprites.
    static void start(bool queue) {
        gs_test::use_threads(3, 2, queue);
        ScriptBuilder b;
        b.write(reg::frame_1, gs_reference::frame_register(0, 4, 0x00));
        b.write(reg::scissor_1, gs_reference::scissor_register(0, 255, 0, 255));
        b.write(reg::xyoffset_1, 0);
        b.write(reg::test_1, 0);
        b.write(reg::zbuf_1, gs_reference::zbuf_register(0x1000 / 32, 0x30, true));
        b.prim(gs_reference::prim_register(6));
        gs_test::play(b.script);
    }
    void TearDown() override {
        gs::testing::hold_workers_at(0);
        gs_test::use_threads(0, 0, false);
    }
    static void sprite(float x0, float y0, float x1, float y1, std::uint32_t rgba) {
        ScriptBuilder b;
        b.sprite(x0, y0, x1, y1, rgba);
        gs_test::play(b.script);
    }
    static std::uint32_t pixel(std::uint32_t base_block, std::uint32_t x, std::uint32_t y) {
        return gs::read_pixel(0x00, base_block, 4, x, y);
    }
    // Lets the workers go after a while, and says when it did.
    struct Release {
        explicit Release(std::uint64_t hold_from = 0) {
            thread = std::thread([this, hold_from] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                released = true;
                gs::testing::hold_workers_at(hold_from);
            });
        }
        ~Release() { thread.join(); }
        std::atomic<bool> released{false};
        std::thread thread;
    };
};

TEST_F(GsRing, JobWorkersRegisterAsOneGroup) {
    int workers = 0;
    for (const qor::RegisteredThread& t : qor::ThreadSnapshot())
        workers += t.group == "workers";
    EXPECT_GE(workers, 3);
}

TEST_F(GsRing, TheJobAfterAFullRingWaitsUntilTheFirstIsDrawn) {
    gs::testing::hold_workers_at(1);
    const std::uint64_t before = gs::testing::submitted_jobs();
    for (std::uint64_t i = 0; i < gs::ring_slots; ++i)
        sprite(float(i % 200), 0, float(i % 200 + 1), 1, 0x80000000 | std::uint32_t(i));
    ASSERT_EQ(gs::testing::submitted_jobs() - before, gs::ring_slots);
    Release release;
    sprite(10, 10, 11, 11, 0x80123456);
    EXPECT_TRUE(release.released);
    EXPECT_EQ(gs::testing::submitted_jobs() - before, gs::ring_slots + 1);
    gs::WaitAll();
    EXPECT_EQ(pixel(0, 10, 10) & 0xFFFFFF, 0x123456u);
}

TEST_F(GsRing, AWaitBeyondTheSubmittedJobsEndsWhenAllAreDrawn) {
    gs::testing::hold_workers_at(1);
    for (int i = 0; i < 10; ++i)
        sprite(float(i * 20), 0, float(i * 20 + 16), 100, 0x80000000 | std::uint32_t(i + 1));
    Release release;
    gs::WaitJobs(~std::uint64_t{0}, gs::wait_full);
    EXPECT_TRUE(release.released);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pixel(0, std::uint32_t(i * 20), 99) & 0xFFFFFF, std::uint32_t(i + 1)) << "sprite " << i;
    EXPECT_GT(gs::live_stats.wait_time_by_kind[gs::wait_full], 0u);
    EXPECT_EQ(gs::live_stats.long_waits_by_kind[gs::wait_full], 1u);
}

TEST_F(GsRing, AResetWaitsForTheQueuedJobs) {
    gs::testing::hold_workers_at(1);
    for (int i = 0; i < 8; ++i)
        sprite(0, float(i * 30), 256, float(i * 30 + 30), 0x80FFFFFF);
    Release release;
    gs::Reset();
    EXPECT_TRUE(release.released);
    // Drawn before the memory was cleared, never over it.
    const std::vector<std::uint8_t> memory = gs_test::memory_copy();
    EXPECT_EQ(std::count(memory.begin(), memory.end(), 0), std::ptrdiff_t(memory.size()));
}

// Small jobs reach the workers in batches. With the queue on, the GS thread hands over what its batch
// of commands made before it waits for more: the jobs get drawn though nothing waits for them.
TEST_F(GsRing, SmallJobsAreDrawnWithoutAWaitWhenTheQueueIsOn) {
    start(true);
    for (int i = 0; i < 3; ++i)
        sprite(float(i * 8), 0, float(i * 8 + 4), 4, 0x80000000 | std::uint32_t(i + 1));
    gs::DrainQueue();
    const std::uint64_t submitted = gs::testing::submitted_jobs();
    ASSERT_GT(submitted, 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gs::LowestProgress(submitted) < submitted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gs::LowestProgress(submitted), submitted);
}

// A sprite copying a texture still being drawn reads it from memory; an upload into that texture must
// wait until the copy has read it, not only until the texture is drawn.
TEST_F(GsRing, AnUploadIntoATextureAQueuedCopyReadsWaitsForTheCopy) {
    constexpr std::uint32_t texture_block = 0x800, copy_block = 0xC00;
    gs::testing::hold_workers_at(1);
    // The texture: 64 x 64 at its own block, drawn by a queued job.
    ScriptBuilder b;
    b.write(reg::frame_1, gs_reference::frame_register(texture_block / 32, 4, 0x00));
    b.sprite(0, 0, 64, 64, 0x80336699);
    b.write(reg::frame_1, gs_reference::frame_register(copy_block / 32, 4, 0x00));
    b.write(reg::tex0_1,
            Tex0{.tbp = texture_block, .tbw = 4, .psm = 0x00, .tw = 6, .th = 6, .tcc = 1}.value());
    b.prim(gs_reference::prim_register(6, false, true, false, true));
    // Row for row: v is y + 0.5 at both edges.
    b.vertex({0, 0, 0, 0x80808080, 0.5f, 0.5f}).vertex({64, 64, 0, 0x80808080, 64.5f, 64.5f});
    gs_test::play(b.script);
    ASSERT_EQ(gs::live_stats.direct_copies, 1u);

    gs::testing::hold_workers_at(2); // the texture may be drawn, the copy may not
    Release release;
    gs_test::upload(0x00, texture_block, 4, 0, 0, 64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0x11));
    EXPECT_TRUE(release.released);
    gs::WaitAll();
    for (std::uint32_t y : {0u, 31u, 63u})
        for (std::uint32_t x : {0u, 40u, 63u})
            EXPECT_EQ(pixel(copy_block, x, y), 0x80336699u) << x << ", " << y;
    EXPECT_EQ(pixel(texture_block, 5, 5), 0x11111111u);
}

// The workers split each job by its own rows. A job that writes pages a queued job wrote through another
// layout (here the frame moved down one row of pages, so its rows 0-31 are the first layout's 32-63) would
// reach them from other workers: it waits for that job first. The same layout again needs no wait.
TEST_F(GsRing, AJobOverPagesAQueuedJobWroteThroughAnotherLayoutWaitsForIt) {
    struct Case {
        const char* name;
        std::uint32_t second_frame_page;
        float second_y0;
        bool waits;
    };
    for (const Case& c :
         {Case{"the frame one row of pages lower", 4, 0, true}, Case{"the same layout", 0, 32, false}}) {
        SCOPED_TRACE(c.name);
        gs::testing::hold_workers_at(gs::testing::submitted_jobs() + 1);
        sprite(0, 32, 64, 64, 0x80112233);
        ScriptBuilder b;
        b.write(reg::frame_1, gs_reference::frame_register(c.second_frame_page, 4, 0x00));
        b.sprite(0, c.second_y0, 64, c.second_y0 + 32, 0x80445566);
        b.write(reg::frame_1, gs_reference::frame_register(0, 4, 0x00));
        Release release;
        gs_test::play(b.script);
        EXPECT_EQ(bool(release.released), c.waits);
        gs::WaitAll();
        for (std::uint32_t y : {32u, 45u, 63u})
            EXPECT_EQ(pixel(0, 10, y), 0x80445566u) << y;
    }
}

// A texture lookup that waits long for the jobs drawing the texture leaves a line in the wait log when
// QOR_LOG_WAITS is set.
TEST_F(GsRing, ALongTextureWaitIsLoggedWithLogWaits) {
    ::setenv("QOR_LOG_WAITS", "1", 1);
    qor::read_runtime_switches();
    gs::testing::hold_workers_at(1);
    ScriptBuilder b;
    b.write(reg::frame_1, gs_reference::frame_register(0x800 / 32, 4, 0x00));
    b.sprite(0, 0, 64, 64, 0x80336699);
    b.write(reg::frame_1, gs_reference::frame_register(0, 4, 0x00));
    b.write(reg::tex0_1, Tex0{.tbp = 0x800, .tbw = 4, .psm = 0x00, .tw = 6, .th = 6, .tcc = 1}.value());
    b.prim(gs_reference::prim_register(6, false, true, false, true));
    // Not row for row (v is y + 5), so the sprite waits for its texture instead of copying it.
    b.vertex({0, 0, 0, 0x80808080, 0, 5}).vertex({32, 32, 0, 0x80808080, 32, 37});
    {
        Release release;
        gs_test::play(b.script);
        EXPECT_TRUE(release.released);
    }
    ::unsetenv("QOR_LOG_WAITS");
    qor::read_runtime_switches();
    EXPECT_TRUE(std::regex_match(
        gs::WaitLogText(),
        std::regex("gs: waited [0-9]+\\.[0-9] Mcycles for texture pages 64\\.\\. \\(2 pages\\)\n")))
        << gs::WaitLogText();
    EXPECT_EQ(gs::live_stats.direct_copies, 0u);
    EXPECT_EQ(gs::live_stats.long_waits_by_kind[gs::wait_texture], 1u);
}

// Textures decoded anew for every sprite stay alive only while a queued job draws from them.
TEST_F(GsRing, FinishedJobsGiveUpTheirTexelArrays) {
    constexpr std::uint32_t texture_block = 0x800;
    constexpr int sprites = 20;
    const std::int64_t before = gs::testing::live_texel_arrays();
    gs::testing::hold_workers_at(gs::testing::submitted_jobs() + 1);
    ScriptBuilder b;
    b.write(reg::tex0_1,
            Tex0{.tbp = texture_block, .tbw = 1, .psm = 0x00, .tw = 4, .th = 4, .tcc = 1}.value());
    for (int i = 0; i < sprites; ++i) {
        b.upload(0x00, texture_block, 1, 0, 0, 16, 16, gs_test::random_bytes(16 * 16 * 4, std::uint32_t(i)));
        b.prim(gs_reference::prim_register(6, false, true, false, true));
        b.vertex({float(i * 8), 0, 0, 0x80808080, 0, 0}).vertex({float(i * 8 + 8), 8, 0, 0x80808080, 16, 16});
    }
    gs_test::play(b.script);
    EXPECT_EQ(gs::live_stats.texture_decodes, std::uint64_t(sprites));
    // The cache holds the newest; every queued job holds its own.
    EXPECT_EQ(gs::testing::live_texel_arrays() - before, sprites);
    gs::testing::hold_workers_at(0);
    gs::WaitAll();
    EXPECT_EQ(gs::testing::live_texel_arrays() - before, 1);
}

TEST_F(GsRing, BigTexturesAreDecodedByThePoolSmallOnesOnTheCaller) {
    struct Row {
        std::uint32_t tw, th;
        bool pooled;
    };
    for (const Row& row : {Row{10, 10, true}, Row{7, 8, false}}) {
        gs::registers.ctx[0].tex0 =
            Tex0{.tbp = 0x800, .tbw = 16, .psm = 0x00, .tw = row.tw, .th = row.th, .tcc = 1}.value();
        const std::uint64_t loops = gs::testing::pool_loops();
        const gs::TexCache& t = gs::GetTexture(gs::registers.ctx[0]);
        EXPECT_EQ(t.width, 1u << row.tw);
        EXPECT_EQ(gs::testing::pool_loops() - loops, row.pooled ? 1u : 0u) << t.width << " x " << t.height;
    }
}

TEST_F(GsRing, TheParallelLoopRunsEveryIndexOnce) {
    std::vector<std::atomic<int>> runs(1000);
    gs::ParallelFor(3, 998, [&](int i) { runs[std::size_t(i)].fetch_add(1); });
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(runs[std::size_t(i)].load(), i >= 3 && i <= 998 ? 1 : 0) << i;
}

} // namespace
