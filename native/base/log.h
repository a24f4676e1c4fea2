// The run's log (standard output and the log file, line by line) and the reason the run stops.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#define QOR_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

namespace qor {

// Longest line; longer text is cut.
inline constexpr std::size_t log_line_limit = 1023;
// Most keys log_once remembers; diagnostics with further keys are dropped.
inline constexpr std::size_t log_once_limit = 4096;

// "native.log" for the program's own name, else the executable's stem with ".log", in its folder.
std::filesystem::path log_file_path(const std::filesystem::path& executable);
// Creates or truncates the log file; when that fails, lines go to standard output alone.
void open_log(const std::filesystem::path& executable);
void close_log();
// The first write of a line that failed, on standard output or in the log file ("write error in ...");
// empty when every line was written. Standard output is flushed first.
std::string log_write_failure();

// Writes one line to standard output and to the log file, each flushed, under one lock.
void log_line(const char* format, ...) QOR_PRINTF(1, 2);
// Writes the line only the first time the key is given.
void log_once(std::string_view key, const char* format, ...) QOR_PRINTF(2, 3);

// Asks every loop of the run to end. The first reason given is the one reported.
void stop_run(const char* format, ...) QOR_PRINTF(1, 2);
extern std::atomic<bool> stop_flag;
inline bool stop_requested() {
    return stop_flag.load(std::memory_order_relaxed);
}
std::string stop_reason();

namespace testing {
// Forgets the keys of log_once and the stop reason, as at process start.
void reset_log_state();
} // namespace testing

} // namespace qor
