// The end of a run: its report in the log and the debug files, from the state the run left.
#pragma once

namespace qor {

// Writes the report of the run that has just stopped: it reads the run's state and writes lines and
// debug files, nothing else. The run loop disarms the watchdog before and shuts down after it.
void write_report();

} // namespace qor
