// The runtime's command line and the numbers it and the environment switches carry.
#pragma once

#include "native/base/switches.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor {

struct RunOptions {
    std::filesystem::path rom;         // the disc folder holding the game program
    std::filesystem::path code;        // the code library
    double run_seconds = 0;            // real-time limit, 0 = none
    std::uint64_t until_refreshes = 0; // game-time limit in refreshes, 0 = none
    bool verbose_syscalls = false;
    bool check_package = false;
};

const std::string& runtime_usage();

// The options the words give, or nothing when the usage is due. Words exclude the program name;
// the defaults lie beside the folder of the executable.
std::optional<RunOptions> parse_run_options(std::span<const std::string> words,
                                            const std::filesystem::path& exe_folder);

// The turbo switches of the environment; a null text is an unset switch.
struct TurboSwitches {
    double factor = 1.0; // refreshes run this much faster than real time
    bool max = false;    // and a refresh is due at once whenever every thread waits
    std::uint64_t until = 0;
};
// QOR_TURBO: "max" (factor 8 and max) or a factor of at least 1. QOR_TURBO_UNTIL, read only with
// QOR_TURBO: "menu" or game seconds (a count so large that it would read as "menu" stops just short).
// Both as the switch table's parsers read them.
TurboSwitches parse_turbo(const char* turbo, const char* until);

} // namespace qor
