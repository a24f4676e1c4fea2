// The runtime's environment switches: one table, read at start-up; every part asks it by the switch's
// name here, also a part that looks at its switch at every use.
#pragma once

#include "common/switches.h"

#include <cstdint>
#include <span>

namespace qor {

// In the order of the table's rows.
enum class Switch : std::uint8_t {
    turbo,
    turbo_until,
    mute,
    fast_boot,
    bench_at,
    sample,
    gs_filltest,
    log_waits,
    dump_ram,
    sif_log,
    audio_silent,
    audio_only,
    audio_dump,
    spu_dump,
    readback_log,
    no_texture_cache,
    no_gs,
    keep_depth_fog,
    force_fbp,
    gpu,
    gpu_scale,
    depth_read_wait,
    gdi,
    menu,
    movie_box_log,
    present_shot,
    press,
    press_pressure,
    streamer_log,
    dump_every,
    dump_at,
    shot_at,
    primlog_at,
    gs_threads,
    gs_async,
    count // not a switch: the number of rows
};

std::span<const SwitchRow> runtime_switches();
const SwitchRow& switch_row(Switch s);

// Reads every switch from the environment: at start-up, before any thread of the runtime starts (tests
// read again after changing it). A question before it reads the environment then.
void read_runtime_switches();
const SwitchValue& switch_value(Switch s);
inline bool switch_set(Switch s) {
    return switch_value(s).set;
}
// The switch's text, null when it is unset.
const char* switch_text(Switch s);

// The refresh at which turbo ends when it ends at the main menu.
inline constexpr std::uint64_t turbo_until_menu = ~std::uint64_t{0};

// Game seconds as a count of refreshes at 60000/1001 Hz, truncated; saturates at both ends.
std::uint64_t refreshes_of_game_seconds(double seconds);

// The runtime's own parsers.
// count = the game seconds of the text as refreshes.
void parse_game_seconds(SwitchValue& value);
// real = the turbo factor: 8 for "max", else the number but at least 1.
void parse_turbo_factor(SwitchValue& value);
// count = turbo_until_menu for "menu", else the game seconds as refreshes, stopping just short of
// turbo_until_menu.
void parse_turbo_until(SwitchValue& value);
// count = 1 when the text is neither empty nor begins with '0'.
void parse_on_unless_zero(SwitchValue& value);
// count = the decimal integer at the start of the text clamped to 0..255 (no number, or one that is
// not finite, reads as 0).
void parse_pressure(SwitchValue& value);
// count = 1 for "streams", 2 for "voices", else 0 (both).
void parse_audio_only(SwitchValue& value);

} // namespace qor
