// What host input's refresh does besides input: scheduled picture and memory dumps, the relabelling of
// the game's display-calibration menu entry, and the performance lines of the log every 600 refreshes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// A dump at a script-clock value: a frame dump, or the next presented picture for a screenshot.
struct DumpEntry {
    std::uint64_t offset; // in refreshes
    std::string path;
    bool screenshot;
};

// The schedule of QOR_DUMP_AT's items, then QOR_SHOT_AT's, from their texts (comma-separated script
// seconds, each item's text kept as typed in its file name).
std::vector<DumpEntry> parse_dump_schedule(std::string_view dump_at, std::string_view shot_at);

// Called by refresh_input once per refresh, between the press script and the fast boot.
void refresh_diagnostics();

// Relabels the display-calibration entry and its help text in the guest RAM of size bytes; the log says
// once per text where it was found.
void patch_menu_texts(std::uint8_t* ram, std::size_t size);

// The run's counters the performance lines read from the floors above input.
struct RunCounters {
    std::int64_t (*idle_ticks)();     // the scheduler's sleep, in clock ticks
    std::uint64_t (*native_cycles)(); // translated code's time, in time-stamp cycles
};
// Installed by the runtime at start (tests install their own); until then both read 0.
void install_run_counters(const RunCounters& counters);

namespace testing {
// The diagnostics as at start: the switches read again at the next refresh, no performance window.
void reset_diagnostics();
} // namespace testing

} // namespace qor
