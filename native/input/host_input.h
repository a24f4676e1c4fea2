// Host input: the keyboard and the controller, rebuilt into the game's controller once per refresh.
#pragma once

#include "frontkit/bindings.h"
#include "host/pad.h"

#include <array>
#include <cstdint>

namespace qor {

// Called once per refresh by the refresh tick.
void refresh_input();

// Ends host input's own threads at the end of the run.
void stop_host_input();

// The player's bindings from qornative.ini beside the running program.
Bindings load_controls();
// The console pad bit of action 0-14, 0 for any other number.
std::uint16_t action_pad_bit(int action);
// Adds the action's bit to the mask and raises its pressure (by bit number) to at least value.
void press_button(std::uint16_t* mask, std::uint8_t* pressure, int action, std::uint8_t value);
// How far a controller input is pressed, 0-255: triggers and stick half-axes by their travel, other
// inputs 255 when down.
int pad_source_value(const host::PadState& state, int source);
// Makes controller layout i (clamped to 0-2) replace the bindings' one from the next refresh on;
// returns the previous value (-1 when none was set). Any thread may call it.
int set_controller_layout_index(int index);

namespace testing {
// Where refresh_input reads the host: controller 0 and the keys held.
struct InputSources {
    bool (*pad)(host::PadState& state);
    bool (*key_held)(std::uint16_t virtual_key);
};
void set_input_sources(const InputSources& sources);
// Uses these bindings instead of loading them at the first refresh.
void set_bindings(const Bindings& bindings);
// Host input as at start: the host's own sources, no bindings loaded, no layout override, the press
// script read again from the switches.
void reset_input();
} // namespace testing

} // namespace qor
