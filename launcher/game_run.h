// The package check, Play, the game run and how its end is read.
#pragma once

#include "host/process.h"
#include "launcher/disc_folder.h"
#include "launcher/jobs.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qor {

// Results of the package check (the job's result).
enum PackageCheck : std::int32_t {
    package_current = 0,
    package_missing = 5, // no code library, no game program, or the runtime could not be started
    package_stale = 6    // anything else: the game must be prepared again
};

inline constexpr int package_check_timeout_ms = 60'000;

// The job body (kind 4): the runtime's --check-package on the disc folder. A check still running at the
// time-out is killed and reaped.
void job_check_package(JobState& job, const InstallPaths& paths, const std::filesystem::path& disc_folder,
                       const JobPoster& post, int timeout_ms = package_check_timeout_ms);

// The start on the Play page: its lists, and the package check that tells whether Play can start the
// game at once.
void open_play_page_and_check();
// The Play action: starts the game, or first waits for the check or prepares the game.
void play();
// Starts the game and hides the launcher until it ends.
void launch_game();
// The runtime with the disc folder, in its own folder, inheriting nothing; null with the error text.
std::shared_ptr<host::Child> start_game_process(const InstallPaths& paths,
                                                const std::filesystem::path& disc_folder, std::string& error);
// The waiter thread: waits for the game to end, then posts event_game_exit.
void wait_for_game(std::shared_ptr<host::Child> game);
// The game's end, on the window's thread: statistics, its message, settings and lists, and the window
// shown again. False when the launcher ends (after_game 1 and the game ended without an error).
bool on_game_exit();

// How a game run ended, as the launcher knows it without the log.
struct GameEnd {
    host::ChildStatus status;
    // native.log's modification time just before the game started; none when there was no log.
    std::optional<std::filesystem::file_time_type> log_time_before;
};
// The modification time of native.log beside the runtime, none when it cannot be read.
std::optional<std::filesystem::file_time_type> game_log_time(const InstallPaths& paths);
// Why the game stopped: the last error of this run's log, else its last stop reason; a run that left no
// reason, or closed its window without exiting 0, gives the crash text; a closed window after exit 0
// gives an empty text. A log left from before the run is no log of this run.
std::string read_game_exit_message(const InstallPaths& paths, const GameEnd& end);

} // namespace qor
