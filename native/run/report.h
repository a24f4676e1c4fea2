// The end of a run: its report in the log, the debug files, and the shutdown of sound, the GS and the log.
#pragma once

namespace qor {

// Writes the report of the run that has just stopped, then shuts down sound, the GS and the log file, in
// this order. Once it has begun, the watchdog never ends the run.
void write_report();

} // namespace qor
