// Child processes and facts about this process.
#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// Where a child's standard output and standard error go.
enum class ChildOutput {
    pipe,   // both on one pipe whose read end the parent takes
    discard // /dev/null
};

struct ChildOptions {
    std::filesystem::path working_folder; // empty: the parent's
    ChildOutput output = ChildOutput::pipe;
    bool lower_priority = false; // nice 10, for the child and every thread it starts
};

// How a child ended.
struct ChildStatus {
    bool ended = false;
    int exit_code = -1; // when it exited
    int signal = 0;     // when a signal killed it
    // The exit code, or 128 + the signal, as a shell reports it; -1 while running.
    int code() const { return signal ? 128 + signal : exit_code; }
};

// A started child process. It is reaped once, and the status it ended with is kept, so every later
// wait and query agrees (and a recycled process id is never signalled). Destroying a child that still
// runs leaves it running.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Starts program with the argument vector (never a command string; args exclude argv[0]),
    // standard input from /dev/null and every descriptor but 0-2 closed in the child.
    static Child start(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const ChildOptions& options = {});

    bool started() const { return pid_ > 0; }
    // The errno of a failed start (13 for a file that is not executable), else 0.
    int start_error() const { return start_error_; }
    int pid() const { return pid_; }

    // The read end of the output pipe, handed over: the caller closes it. -1 once taken, or when the
    // output is discarded or the start failed.
    int take_output();

    // Waits at most timeout_ms (negative: without limit) for the child to end; true when it has.
    bool wait_for(int timeout_ms);
    ChildStatus status() const { return status_; }
    // Sends the signal (SIGKILL by default) unless the child has already been reaped.
    bool kill(int signal = SIGKILL);

private:
    void reset();

    int pid_ = -1;
    int pidfd_ = -1;
    int output_fd_ = -1;
    int start_error_ = 0;
    ChildStatus status_;
};

// Reads a descriptor to its end (retrying on EINTR) and closes it.
std::string read_to_end(int fd);
// One read of at most count bytes from a descriptor such as a child's output pipe, retried on EINTR: the
// bytes read, 0 at its end, -1 on an error.
long read_some(int fd, char* dest, std::size_t count);
void close_descriptor(int fd);

// The first executable file of that name in the folders of PATH, or empty.
std::filesystem::path find_program(const std::string& name);

struct ProcessResult {
    int exit_code = -1;  // the child's exit status, or 128 + signal when a signal ended it
    std::string output;  // standard output and standard error, merged on one pipe
    int spawn_error = 0; // errno when the child could not be started
};

// Runs program with the argument vector (never a command string), standard input from /dev/null,
// standard output and error on one pipe, and waits for it to end.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& working_folder = {});

// The processors this process may run on (its CPU affinity), at least 1.
unsigned usable_processors();

// The path of the running executable.
std::filesystem::path executable_path();

// Flushes standard output and standard error and ends the process at once with the code, without
// running static destructors (threads that still run are simply ended).
[[noreturn]] void exit_process(int code);

} // namespace host
