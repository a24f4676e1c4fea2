// The game's display patches, kept in guest memory by the refresh tick: the 16:9 picture in place of
// 4:3, and the number of vertical blanks per game frame (60 or 30 fps).
#pragma once

#include "common/abi/game.h" // the rows of the words and immediates written

namespace qor {

// Writes the 16:9 values and immediates; the 4:3 ones are the program's own and never written.
void write_widescreen_patches();
// Stores the frame interval immediate for 60 or 30 fps.
void write_frame_interval(bool sixty_fps);

} // namespace qor
