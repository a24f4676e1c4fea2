/*
 * Starts child processes with posix_spawn, collects their output and how they ended, and looks up
 * programs, processors and this executable. Child::start prepares descriptors and arguments and
 * passes them to spawn or spawn_lowered; the Child then owns the pidfd and the pipe's read end
 * until take_output hands that end over. A child is reaped only in wait_for, which must have
 * returned true before status tells how it ended. run_process joins the steps: start, read to the
 * end, then wait.
 */
#include "host/process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// The nice value of a child started at lower priority (Windows' below-normal class).
constexpr int lowered_nice = 10;

struct SpawnRequest {
    const std::filesystem::path* program;
    char* const* argv;
    const posix_spawn_file_actions_t* actions;
    pid_t pid = 0;
    int error = 0;
};

void spawn(SpawnRequest& r) {
    r.error = ::posix_spawn(&r.pid, r.program->c_str(), r.actions, nullptr, r.argv, environ);
}

// A new process takes the nice value of the thread that creates it, and its threads take the
// process's: so a child at lower priority is spawned from a thread that lowered its own (a nice value
// that rose cannot be lowered again without privilege, hence a thread of its own).
void spawn_lowered(SpawnRequest& r) {
    try {
        std::thread spawner([&r] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), lowered_nice);
            spawn(r);
        });
        // The join keeps r alive for the thread's whole run and makes its pid and error visible
        // here.
        spawner.join();
    } catch (const std::system_error& e) {
        // The error must not stay 0 when no thread could be created, or start would take the
        // untouched pid 0 for a started child.
        r.error = e.code().value() ? e.code().value() : EAGAIN;
    }
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // A failed call gives -1, and wait_for then sleeps in short steps instead of polling.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

ChildStatus status_of(int wait_status) {
    ChildStatus s;
    s.ended = true;
    if (WIFEXITED(wait_status))
        s.exit_code = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        s.signal = WTERMSIG(wait_status);
    return s;
}

} // namespace

Child::Child(Child&& other) noexcept {
    *this = std::move(other);
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        output_fd_ = other.output_fd_;
        start_error_ = other.start_error_;
        status_ = other.status_;
        // Emptied so that the other's destructor neither closes these descriptors nor reaps this
        // child.
        other.pid_ = other.pidfd_ = other.output_fd_ = -1;
        other.status_ = {};
    }
    return *this;
}

Child::~Child() {
    reset();
}

void Child::reset() {
    // A child that has ended by now is reaped, so it never lingers as a zombie.
    if (pid_ > 0 && !status_.ended)
        wait_for(0);
    if (pidfd_ >= 0)
        ::close(pidfd_);
    if (output_fd_ >= 0)
        ::close(output_fd_);
    pid_ = pidfd_ = output_fd_ = -1;
}

Child Child::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const ChildOptions& options) {
    Child child;
    int pipe_fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of children that other threads spawn meanwhile; the copies
    // dup2 makes in this child lack the flag and stay open.
    if (options.output == ChildOutput::pipe && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        child.start_error_ = errno;
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.output == ChildOutput::pipe) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // The actions run in the order added: descriptor 1 must be set before 2 copies it, and the
    // pipe's write end must be copied before everything from 3 up is closed.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());

    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, which must not grow from here on, since moving its strings
    // could leave them dangling.
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnRequest request{&program, argv.data(), &actions};
    if (options.lower_priority)
        spawn_lowered(request);
    else
        spawn(request);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, a reader of the pipe would never see its end, even after
    // the child had ended.
    if (pipe_fds[1] >= 0)
        ::close(pipe_fds[1]);
    if (request.error != 0) {
        if (pipe_fds[0] >= 0)
            ::close(pipe_fds[0]);
        child.start_error_ = request.error;
        return child;
    }
    child.pid_ = request.pid;
    child.pidfd_ = open_pidfd(request.pid);
    child.output_fd_ = pipe_fds[0];
    return child;
}

int Child::take_output() {
    int fd = output_fd_;
    output_fd_ = -1;
    return fd;
}

bool Child::wait_for(int timeout_ms) {
    if (status_.ended)
        return true;
    if (pid_ <= 0)
        return false;
    // The deadline is fixed once, so waits cut short by a signal don't extend the total.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    auto remaining_ms = [&] {
        if (timeout_ms < 0)
            return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    for (;;) {
        int wait_status = 0;
        // The child is asked before the time is checked, so a timeout of 0 still reaps one that
        // has already ended.
        pid_t r = ::waitpid(pid_, &wait_status, WNOHANG);
        if (r == pid_) {
            status_ = status_of(wait_status);
            return true;
        }
        if (r < 0 && errno != EINTR)
            return false; // not our child any more: nothing to wait for
        int left = remaining_ms();
        if (left == 0)
            return false;
        // A pidfd becomes readable when its process ends. The result of poll is not needed,
        // because the loop asks waitpid again after a wake-up, a timeout or an interruption.
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            // Sleeps 5 ms at most: with 3 ms left it sleeps 3, with 200 left or no limit it sleeps
            // 5.
            std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 || left > 5 ? 5 : left));
        }
    }
}

bool Child::kill(int signal) {
    if (pid_ <= 0 || status_.ended)
        return false;
    // Until it is reaped, an ended child keeps its process id, so the signal cannot reach an
    // unrelated process.
    return ::kill(pid_, signal) == 0;
}

std::string read_to_end(int fd) {
    std::string text;
    if (fd < 0)
        return text;
    char buffer[65536];
    // Ends at end of file or on an error, keeping the text read so far. The end comes only when
    // every holder of the write end has closed it, a grandchild included.
    for (long n; (n = read_some(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

long read_some(int fd, char* dest, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, dest, count);
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

void close_descriptor(int fd) {
    if (fd >= 0)
        ::close(fd);
}

std::filesystem::path find_program(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    // The comparison lets a trailing empty entry count as the current folder: for "/bin:" the
    // second round starts at 5, the size, and tries ".".
    while (begin <= folders.size()) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(begin, end - begin);
        std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& working_folder) {
    ProcessResult result;
    ChildOptions options;
    options.working_folder = working_folder;
    Child child = Child::start(program, args, options);
    if (!child.started()) {
        result.spawn_error = child.start_error();
        return result;
    }
    // Read before waiting: a child that fills the pipe blocks until someone reads, so waiting
    // first could hang both.
    result.output = read_to_end(child.take_output());
    child.wait_for(-1);
    result.exit_code = child.status().code();
    return result;
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Falls back to the hardware's count when the affinity cannot be read, and to 1 when that is
    // unknown too.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned all = std::thread::hardware_concurrency();
    return all == 0 ? 1 : all;
}

std::filesystem::path executable_path() {
    std::error_code ec;
    // With an error code passed, a failure gives an empty path instead of an exception.
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

void exit_process(int code) {
    // _exit does not flush stdio's buffers, so text still held there would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace host
