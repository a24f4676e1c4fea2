// The watchdog of a timed run: ends the process when game code keeps the main thread past the limit.
#pragma once

namespace qor {

// The run's time limit as the watchdog took it.
extern double watchdog_seconds;

// Starts the watchdog thread. Unless disarmed first, it wakes 3 s after the limit, logs where the game
// was and ends the process with exit code 4.
void start_watchdog(double seconds);
// From now on the watchdog never ends the run (the end-of-run report or an error has begun). When it
// has already begun to end the process, this never returns.
void disarm_watchdog();

} // namespace qor
