/*
 * Formats into a fixed buffer, cutting text beyond 1023 characters, and flushes each line so it is
 * not left in the stdio buffer.
 */
#include "native/core/log.h"

#include <cstdarg>
#include <cstdio>

namespace qor {

void log_line(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace qor
