/*
 * Copies the widescreen tables' patched values and one of two frame intervals into guest memory;
 * the writes are unconditional, so repeating a call leaves the same values.
 */
#include "native/core/display_patches.h"

#include "common/abi/game.h"
#include "native/base/guest_memory.h"

namespace qor {

void write_widescreen_patches() {
    for (const PatchedWord& w : widescreen_values)
        write_guest(w.address, w.patched);
    for (const PatchedImmediate& i : widescreen_immediates)
        write_guest(i.address, i.patched);
}

void write_frame_interval(bool sixty_fps) {
    write_guest(frame_interval_immediate, sixty_fps ? frame_interval_60fps : frame_interval_30fps);
}

} // namespace qor
