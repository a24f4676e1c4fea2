// The runtime's log. Only log_line exists yet: it writes the line to standard output; the log file
// native.log, the line cap and log_once come with the runtime's start-up.
#pragma once

namespace qor {

// Formats the text (printf rules) and writes it with a newline.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qor
