/*
 * Formats each line into a fixed buffer on the caller's stack, then writes it to standard output
 * and, if one is open, the log file. One mutex guards the file, the remembered keys, the stop
 * reason and the first write failure. Formatting happens outside that mutex, so threads wait for
 * each other only while writing. stop_run shares the formatting but writes nothing: it stores its
 * text and raises the flag that loops poll.
 */
#include "native/base/log.h"

#include "common/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>

namespace qor {

std::atomic<bool> stop_flag{false};

namespace {

std::mutex log_mutex; // one line at a time, also from the watchdog's thread
std::FILE* log_file = nullptr;
std::set<std::string, std::less<>> log_once_keys;
bool log_once_cut = false;
std::string stop_text;
std::string write_failure; // the first lost write, as an error text

// Notes the first stream that lost a line; the run goes on, and its end reports it.
void check_stream(std::FILE* stream, bool written, const char* name) {
    // Called with log_mutex held and errno cleared. A short write skips the flush, and a stream's
    // error flag also reveals an earlier failure.
    if (written && std::fflush(stream) == 0 && !std::ferror(stream))
        return;
    // A failure that set no errno is reported as EIO, since the text for 0 would not describe an
    // error.
    const int error = errno != 0 ? errno : EIO;
    if (write_failure.empty())
        write_failure = fmt::format("write error in {}: {}", name, os_error_text(error));
}

// Formats into a buffer of the line limit; a cut never leaves half a UTF-8 character at the end.
struct Line {
    // Room for the longest line, its newline and the terminator.
    char text[log_line_limit + 2];
    std::size_t length = 0;
};

void format_line(Line& line, const char* format, va_list args) {
    // vsnprintf returns the length the whole text would have had, which is how a cut is noticed; a
    // negative result gives an empty line.
    int n = std::vsnprintf(line.text, log_line_limit + 1, format, args);
    std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (length > log_line_limit) {
        length = log_line_limit;
        std::size_t start = length;
        // Steps back over UTF-8 continuation bytes to the byte that leads the last character.
        while (start > 0 && (static_cast<unsigned char>(line.text[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0) {
            unsigned char lead = static_cast<unsigned char>(line.text[start - 1]);
            std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            // If a three-byte character starts at 1021, only two of its bytes fit below 1023, so
            // the line ends at 1021.
            if (length - (start - 1) < need)
                length = start - 1;
        }
    }
    line.text[length] = '\n';
    line.text[length + 1] = '\0';
    line.length = length + 1;
}

void write_line(const Line& line) {
    std::lock_guard lock(log_mutex);
    // Keeps an error left by some earlier call from being blamed on this write.
    errno = 0;
    check_stream(stdout, std::fwrite(line.text, 1, line.length, stdout) == line.length, "standard output");
    if (log_file) {
        errno = 0;
        check_stream(log_file, std::fwrite(line.text, 1, line.length, log_file) == line.length,
                     "the log file");
    }
}

void write_formatted(const char* format, va_list args) {
    Line line;
    format_line(line, format, args);
    write_line(line);
}

} // namespace

std::filesystem::path log_file_path(const std::filesystem::path& executable) {
    std::string stem = executable.stem().string();
    return executable.parent_path() /
           (stem == "Vantrelle2Native" ? std::string("native.log") : stem + ".log");
}

void open_log(const std::filesystem::path& executable) {
    std::FILE* f = std::fopen(log_file_path(executable).c_str(), "w");
    std::lock_guard lock(log_mutex);
    // The old file is closed even if the new one could not be opened; log_file is then null.
    if (log_file)
        std::fclose(log_file);
    log_file = f;
}

void close_log() {
    std::lock_guard lock(log_mutex);
    // fclose writes out what is still buffered, so it can be the first call to fail.
    if (log_file && std::fclose(log_file) != 0 && write_failure.empty())
        write_failure = fmt::format("write error in the log file: {}", os_error_text(errno));
    log_file = nullptr;
}

std::string log_write_failure() {
    std::lock_guard lock(log_mutex);
    errno = 0;
    // Nothing is written here; passing true leaves just the flush and the stream's error flag to
    // be tested.
    check_stream(stdout, true, "standard output");
    return write_failure;
}

void log_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_formatted(format, args);
    va_end(args);
}

void log_once(std::string_view key, const char* format, ...) {
    bool report_cut = false;
    {
        // The block ends the lock before any line is written, because write_line takes the same
        // mutex and a std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(log_mutex);
        if (log_once_keys.find(key) != log_once_keys.end())
            return;
        // The first new key beyond the limit produces a single notice, later ones nothing. Keys
        // already stored have returned above.
        if (log_once_keys.size() >= log_once_limit) {
            if (log_once_cut)
                return;
            log_once_cut = report_cut = true;
        } else {
            log_once_keys.emplace(key);
        }
    }
    if (report_cut) {
        log_line("log: more than %zu different diagnostics; further ones are not logged", log_once_limit);
        return;
    }
    va_list args;
    va_start(args, format);
    write_formatted(format, args);
    va_end(args);
}

void stop_run(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line line;
    format_line(line, format, args);
    va_end(args);
    std::lock_guard lock(log_mutex);
    // A loop that sees the flag and asks for the reason waits on this mutex, so it gets the
    // finished text although the flag is relaxed. The newline is left off.
    if (!stop_flag.load(std::memory_order_relaxed))
        stop_text.assign(line.text, line.length - 1);
    stop_flag.store(true, std::memory_order_relaxed);
}

std::string stop_reason() {
    std::lock_guard lock(log_mutex);
    return stop_text;
}

namespace testing {

void reset_log_state() {
    std::lock_guard lock(log_mutex);
    log_once_keys.clear();
    log_once_cut = false;
    stop_text.clear();
    write_failure.clear();
    stop_flag.store(false);
}

} // namespace testing

} // namespace qor
