/*
 * Starts a small probe program as separate processes to check that only one instance holds the
 * lock and that a later start makes the holder show itself. A holder runs as a child whose output
 * is read line by line, while a later start is run to its end and judged by what it printed. The
 * tests read the holder's "first" line before starting anything else, since otherwise either
 * process could win the lock. The last test takes the lock in the test process itself.
 */
#include "host/instance.h"

#include "host/process.h"
#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A holder running in a child, whose output lines the test reads as they come.
class Holder {
public:
    Holder(const std::string& runtime_dir, const fs::path& fallback, int hold_ms = 20000)
        : child_(host::Child::start(HOST_INSTANCE_PROBE,
                                    {runtime_dir, fallback.string(), std::to_string(hold_ms)})),
          out_(child_.take_output()) {}
    // Killing comes first, as the wait would otherwise last for the rest of the hold time. The
    // test that kills its holder has already done both, so they also run here on a child that has
    // ended.
    ~Holder() {
        child_.kill();
        child_.wait_for(-1);
        if (out_ >= 0)
            ::close(out_);
    }
    // The next line within the time, or "" when none came.
    std::string line(std::chrono::milliseconds limit = 10s) {
        // Fixed once, so output arriving in small pieces can't stretch the limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Looked at before reading, because one read may have brought several lines and the
            // later ones are waiting here.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // The remaining time is tested first because poll takes a negative timeout as no limit
            // at all.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char b[256];
            const ssize_t n = ::read(out_, b, sizeof b);
            // Zero means that the holder closed its output. An unfinished line stays in the buffer
            // and is not returned.
            if (n <= 0)
                return "";
            buffer_.append(b, static_cast<std::size_t>(n));
        }
    }
    host::Child& child() { return child_; }

private:
    // Declared before the descriptor because members are initialised in this order, and the
    // descriptor is taken from the child.
    host::Child child_;
    int out_;
    std::string buffer_;
};

std::string second_start(const std::string& runtime_dir, const fs::path& fallback) {
    const auto begin = std::chrono::steady_clock::now();
    // With a hold time of 0 the probe ends at once even if it wrongly gets the lock, so the
    // failure shows as "first" in the output and not as a hang.
    host::ProcessResult r = host::run_process(HOST_INSTANCE_PROBE, {runtime_dir, fallback.string(), "0"});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s) << "a later start ends at once";
    EXPECT_EQ(r.exit_code, 0);
    return r.output;
}

} // namespace

// Each test has its own runtime folder, so tests running side by side never meet.
TEST(SingleInstance, SecondStartEndsAndTheFirstGetsExactlyOneShow) {
    const fs::path runtime = host::testing::fresh_temp_folder("instance_runtime");
    const fs::path fallback = host::testing::fresh_temp_folder("instance_fallback");
    Holder first(runtime.string(), fallback);
    ASSERT_EQ(first.line(), "first " + (runtime / host::SingleInstance::lock_name).string());
    EXPECT_EQ(second_start(runtime.string(), fallback), "second\n");
    EXPECT_EQ(first.line(), "show");
    // The holder is still running for its 20 seconds, so an empty line here means silence and not
    // the end of its output.
    EXPECT_EQ(first.line(500ms), "") << "exactly one show";
    // The fallback folder is a different one so that this can show it is left alone when a runtime
    // folder is set.
    EXPECT_FALSE(fs::exists(fallback / host::SingleInstance::lock_name));
    fs::remove_all(runtime);
    fs::remove_all(fallback);
}

TEST(SingleInstance, NextStartRunsAfterTheHolderIsKilled) {
    const fs::path runtime = host::testing::fresh_temp_folder("instance_killed");
    {
        Holder killed(runtime.string(), runtime);
        ASSERT_EQ(killed.line().rfind("first", 0), 0u);
        // SIGKILL can't be caught, so the holder has no chance to remove its socket. The wait that
        // follows makes sure the process is gone before the next one starts.
        killed.child().kill(SIGKILL);
        killed.child().wait_for(-1);
    }
    EXPECT_TRUE(fs::exists(runtime / "Vantrelle2PC.Launcher.socket")) << "the killed holder left its socket";
    Holder next(runtime.string(), runtime);
    ASSERT_EQ(next.line().rfind("first", 0), 0u);
    // The socket left behind was replaced: the next holder hears a later start.
    EXPECT_EQ(second_start(runtime.string(), runtime), "second\n");
    EXPECT_EQ(next.line(), "show");
    fs::remove_all(runtime);
}

// Without XDG_RUNTIME_DIR the lock lies in the named folder, also when a socket path there would be too
// long (the socket then has a name of its own).
TEST(SingleInstance, WithoutRuntimeDirTheLockIsInTheNamedFolder) {
    const fs::path base = host::testing::fresh_temp_folder("instance_named");
    const fs::path short_folder = base / "launcher";
    // The 120 characters alone exceed the 108 bytes that Linux allows for a socket path.
    const fs::path long_folder = base / std::string(120, 'x') / "launcher";
    for (const fs::path& folder : {short_folder, long_folder}) {
        SCOPED_TRACE(folder.string().size());
        // The dash makes the probe unset XDG_RUNTIME_DIR. The holder ends with each round, before
        // the next folder is tried.
        Holder first("-", folder);
        ASSERT_EQ(first.line(), "first " + (folder / host::SingleInstance::lock_name).string());
        EXPECT_TRUE(fs::exists(folder / host::SingleInstance::lock_name));
        EXPECT_EQ(second_start("-", folder), "second\n");
        EXPECT_EQ(first.line(), "show");
    }
    fs::remove_all(base);
}

TEST(SingleInstance, ReleasingTheLockLetsTheNextStartRun) {
    const fs::path runtime = host::testing::fresh_temp_folder("instance_release");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    host::SingleInstance::Outcome outcome;
    // Held by an object in this process, so the lock can be released without ending the process.
    auto held = host::SingleInstance::acquire(runtime, 1, outcome);
    ASSERT_EQ(outcome, host::SingleInstance::Outcome::first);
    EXPECT_EQ(second_start(runtime.string(), runtime), "second\n");
    held.reset();
    {
        // A hold time of 0 is enough, as only the "first" line matters here.
        Holder next(runtime.string(), runtime, 0);
        EXPECT_EQ(next.line().rfind("first", 0), 0u);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime);
}
