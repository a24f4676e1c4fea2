// Child processes and facts about this process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace host {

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
