// The job record: one job at a time, its end stored before it is announced, and the threads joined.
#include "launcher/jobs.h"

#include "frontkit/localisation.h"
#include "host/tests/temp_folder.h"
#include "launcher/state.h"
#include "launcher/tests/job_ending.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An installation without a recompiler or a code library: both jobs end at once.
qor::InstallPaths empty_installation(const fs::path& root) {
    qor::InstallPaths paths = qor::testing::test_installation(root);
    paths.recompiler_exe.clear();
    return paths;
}

class JobRecord : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_jobs");
    }
    void TearDown() override {
        qor::join_job_thread();
        fs::remove_all(root);
    }
    fs::path root;
    qor::JobState job;
};

} // namespace

// A job that fails at once still announces its kind, and the poster already sees the final message and
// result with `running` cleared.
TEST_F(JobRecord, AJobThatFailsAtOnceStillPostsItsKindWithItsEnd) {
    struct Case {
        bool prepare;
        std::int32_t kind;
        std::string message;
        std::int32_t result;
    };
    const Case cases[] = {
        {true, qor::kind_prepare,
         "qorrecomp was not found next to the launcher. Install the game again (docs/GETTING-STARTED.md).",
         0},
        {false, qor::kind_check_package, "", 5},
    };
    for (const Case& c : cases) {
        qor::testing::JobEnding posted;
        const qor::InstallPaths paths = empty_installation(root);
        const bool started = c.prepare
                                 ? qor::start_prepare(job, paths, root / "disc", posted.poster(job))
                                 : qor::start_check_package(job, paths, root / "disc", posted.poster(job));
        ASSERT_TRUE(started);
        ASSERT_TRUE(posted.wait()) << c.kind;
        std::lock_guard guard(posted.lock);
        EXPECT_EQ(posted.calls, 1);
        EXPECT_EQ(posted.kind, c.kind);
        EXPECT_EQ(posted.message, c.message);
        EXPECT_EQ(posted.result, c.result);
        EXPECT_FALSE(posted.running);
    }
}

// While a job runs every starter refuses and changes nothing of the record.
TEST_F(JobRecord, ASecondStartWhileOneRunsStartsNothing) {
    ASSERT_TRUE(qor::start_job(job, qor::kind_copy));
    job.progress = 0.5;
    set_job_status(job, "Copying");
    qor::testing::JobEnding posted;
    const qor::InstallPaths paths = empty_installation(root);
    EXPECT_FALSE(qor::start_prepare(job, paths, root, posted.poster(job)));
    EXPECT_FALSE(qor::start_check_package(job, paths, root, posted.poster(job)));
    EXPECT_FALSE(qor::start_job(job, qor::kind_verify));
    EXPECT_EQ(job.kind, qor::kind_copy);
    EXPECT_EQ(job.progress, 0.5);
    EXPECT_TRUE(job.running);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posted.calls, 0);
    qor::finish_job(job, "Copy cancelled.", {});
    EXPECT_FALSE(job.running);
    EXPECT_EQ(qor::job_message(job), "Copy cancelled.");
}

// The next start waits for the last job's thread (here still in its poster) before it resets the record.
TEST_F(JobRecord, AStartRightAfterAJobsEndJoinsItsThreadFirst) {
    std::atomic<bool> old_thread_done{false};
    std::atomic<bool> posted{false};
    qor::JobPoster slow_poster = [&](std::int32_t) {
        posted = true;
        std::this_thread::sleep_for(300ms);
        old_thread_done = true;
    };
    ASSERT_TRUE(qor::start_check_package(job, empty_installation(root), root, slow_poster));
    while (!posted)
        std::this_thread::yield();
    ASSERT_FALSE(job.running);
    ASSERT_TRUE(qor::start_job(job, qor::kind_verify));
    EXPECT_TRUE(old_thread_done) << "the old thread was joined first";
    EXPECT_EQ(job.kind, qor::kind_verify);
    EXPECT_EQ(qor::job_result(job), 0) << "the record is reset";
    EXPECT_EQ(job.progress, 0);
    qor::finish_job(job, {}, {});
}
