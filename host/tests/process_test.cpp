#include "host/process.h"

#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

host::Child start_probe(const std::vector<std::string>& args, const host::ChildOptions& options = {}) {
    return host::Child::start(HOST_CHILD_PROBE, args, options);
}

// A line of output from the pipe, read byte by byte so nothing after it is consumed.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

} // namespace

// How a child ends is reported once and kept: exit codes, a killing signal.
TEST(Child, ReportsExitCodesAndSignals) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        int signal;
    };
    const Case cases[] = {
        {{"exit", "0"}, 0, 0},
        {{"exit", "5"}, 5, 0},
        {{"exit", "6"}, 6, 0},
        {{"signal"}, -1, SIGTERM},
    };
    for (const Case& c : cases) {
        host::Child child = start_probe(c.args, {{}, host::ChildOutput::discard});
        ASSERT_TRUE(child.started()) << c.args[0];
        EXPECT_EQ(child.take_output(), -1) << "discarded output has no pipe";
        ASSERT_TRUE(child.wait_for(5000));
        EXPECT_EQ(child.status().exit_code, c.exit_code) << c.args[0];
        EXPECT_EQ(child.status().signal, c.signal) << c.args[0];
        // A second wait reaps nothing and reports the same.
        EXPECT_TRUE(child.wait_for(0));
        EXPECT_EQ(child.status().code(), c.signal ? 128 + c.signal : c.exit_code);
    }
}

TEST(Child, WaitTimesOutThenLaterWaitsAgreeOnTheKeptStatus) {
    host::Child child = start_probe({"sleep", "400"});
    ASSERT_TRUE(child.started());
    const auto begin = Clock::now();
    EXPECT_FALSE(child.wait_for(50));
    EXPECT_GE(Clock::now() - begin, 45ms);
    EXPECT_FALSE(child.status().ended);
    ASSERT_TRUE(child.wait_for(-1));
    const host::ChildStatus first = child.status();
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_TRUE(child.wait_for(1000));
    EXPECT_EQ(child.status().exit_code, first.exit_code);
    EXPECT_FALSE(child.kill()) << "a reaped child is never signalled";
}

TEST(Child, KillEndsARunningChild) {
    host::Child child = start_probe({"sleep", "10000"});
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.kill());
    ASSERT_TRUE(child.wait_for(5000));
    EXPECT_EQ(child.status().signal, SIGKILL);
}

TEST(Child, OutputWrittenInPiecesArrivesWhole) {
    const auto begin = Clock::now();
    host::ProcessResult r = host::run_process(HOST_CHILD_PROBE, {"pieces"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "one two three\n");
    EXPECT_GE(Clock::now() - begin, 400ms) << "the reader waited for the whole output";
}

// The child inherits nothing but its standard descriptors, not even a descriptor of the parent that
// lacks close-on-exec.
TEST(Child, ChildHasOnlyDescriptorsZeroToTwo) {
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    host::ProcessResult r = host::run_process(HOST_CHILD_PROBE, {"fds"});
    ::close(leaked);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "0\n1\n2\n");
}

TEST(Child, RunsInTheWorkingFolder) {
    const auto dir = host::testing::fresh_temp_folder("child_cwd");
    host::ProcessResult r = host::run_process("/bin/pwd", {}, dir);
    EXPECT_EQ(r.output, std::filesystem::canonical(dir).string() + "\n");
    std::filesystem::remove_all(dir);
}

// Lower priority holds for the child's main thread and for every thread it starts later.
TEST(Child, LowerPriorityChildRunsEveryThreadAtNiceTen) {
    const int own_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    host::ChildOptions options;
    options.lower_priority = true;
    host::Child child = start_probe({"threads", "3"}, options);
    ASSERT_TRUE(child.started());
    const int out = child.take_output();
    // "ready" and the ids of the probe's own threads: a sanitizer adds threads of its own to the process.
    std::istringstream ready(read_line(out));
    std::string word;
    ready >> word;
    ASSERT_EQ(word, "ready");
    std::set<std::string> own_threads;
    for (std::string id; ready >> id;)
        own_threads.insert(id);
    std::set<int> nice_values;
    int threads = 0;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(child.pid()) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // Fields after the command name (which is in parentheses): state is field 3, nice field 19.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19; ++i)
            fields >> field;
        nice_values.insert(std::stoi(field));
        threads += own_threads.count(task.path().filename().string()) ? 1 : 0;
    }
    child.kill();
    child.wait_for(-1);
    ::close(out);
    EXPECT_EQ(own_threads.size(), 4u);
    EXPECT_EQ(threads, 4) << "the probe's threads are the process's tasks";
    EXPECT_EQ(nice_values, std::set<int>{std::max(own_nice, 10)});
    // The parent's own thread keeps its priority.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own_nice);
}

TEST(Child, AFileThatIsNotExecutableGivesEaccesAndNoChild) {
    const auto dir = host::testing::fresh_temp_folder("child_noexec");
    const auto file = dir / "not-a-program";
    std::ofstream(file) << "#!/bin/sh\nexit 0\n";
    ::chmod(file.c_str(), 0644);
    host::Child child = host::Child::start(file, {});
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.start_error(), EACCES);
    EXPECT_FALSE(child.wait_for(0));
    EXPECT_EQ(host::run_process(file, {}).spawn_error, EACCES);
    EXPECT_EQ(host::run_process(dir / "missing", {}).spawn_error, ENOENT);
    std::filesystem::remove_all(dir);
}

TEST(Child, FindsProgramsOnThePath) {
    EXPECT_EQ(host::find_program("sh").filename(), "sh");
    EXPECT_TRUE(host::find_program("no-such-program-here").empty());
    EXPECT_TRUE(host::find_program("/bin/sh").empty()) << "a name, not a path";
}
