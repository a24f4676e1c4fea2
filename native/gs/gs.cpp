#include "native/gs/gs.h"

#include "native/gs/clut.h"
#include "native/gs/frame.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/memory.h"
#include "native/gs/primitives.h"
#include "native/gs/raster/pixel_state.h"
#include "native/gs/registers.h"
#include "native/gs/stats.h"
#include "native/gs/texels.h"
#include "native/gs/texture_cache.h"
#include "native/gs/transfers.h"
#include "native/gs/window.h"

#include <mutex>

namespace gs {

std::string WaitLogText() {
    return "GS waits: the GS is not available in this build yet";
}

// Without GS threads of its own, only the window is there to end; the caller lets the GS context go, so
// the next thread that draws takes it.
void Shutdown() {
    gpu::ReleaseContext();
    ShutdownWindow();
}

// Without the async queue the present runs on the caller.
void Present() {
    DoPresent();
}

namespace testing {

void install_front_doors(FrontDoors* doors) {
    front_doors = doors;
}

void reset_gs() {
    reset_registers();
    reset_memory();
    reset_stats();
    reset_transfers();
    reset_clut();
    reset_texels();
    reset_texture_cache();
    reset_primitives();
    reset_window();
    DropSoftwareFrame();
    {
        std::lock_guard lock(frame_lock);
        shown_frame = {};
    }
    bound_texture = {};
}

} // namespace testing

} // namespace gs
