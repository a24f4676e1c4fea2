#include "native/gs/gs.h"

#include "native/gs/async_queue.h"
#include "native/gs/clut.h"
#include "native/gs/frame.h"
#include "native/gs/jobs.h"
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
    DrainQueue();
    return WaitLogLines();
}

// The GS thread ends before the window, which it may still hand a frame to; the job workers and the
// pool live until the process ends. The caller lets the GS context go, so the next thread that draws
// takes it.
void Shutdown() {
    StopQueue();
    gpu::ReleaseContext();
    ShutdownWindow();
}

void Present() {
    if (AsyncQueue* q = RunningQueue())
        return q->present();
    DoPresent();
}

void Reset() {
    if (AsyncQueue* q = RunningQueue())
        return q->push(command_reset, 0, 0, 0);
    ClearMemory();
}

namespace testing {

void install_front_doors(FrontDoors* doors) {
    front_doors = doors;
}

void reset_gs() {
    DrainQueue();
    WaitAll();
    reset_jobs();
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
