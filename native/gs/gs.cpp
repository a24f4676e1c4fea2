#include "native/gs/gs.h"

#include "common/error.h"
#include "frontkit/settings.h"
#include "native/gs/clut.h"
#include "native/gs/memory.h"
#include "native/gs/raster/pixel_state.h"
#include "native/gs/registers.h"
#include "native/gs/stats.h"
#include "native/gs/texels.h"
#include "native/gs/texture_cache.h"
#include "native/gs/transfers.h"

#include <atomic>

namespace gs {

namespace {
// -1 until set.
std::atomic<int> sixteen_nine{-1};
std::atomic<int> sixty_fps{-1};
std::atomic<bool> widescreen_active{false};

bool switch_on(std::atomic<int>& value) {
    if (value.load() < 0)
        ApplySwitches(qor::load_settings());
    return value.load() == 1;
}
} // namespace

double FillTest(int, bool, bool) {
    qor::fail("the GS fill test is not available in this build yet");
}

// No frame is shown yet, no job waited for and no GS thread or window is there to end.
bool DumpFrameBmp(const std::string&) {
    return false;
}

std::string WaitLogText() {
    return "GS waits: the GS is not available in this build yet";
}

void Shutdown() {}

bool Use16x9() {
    return switch_on(sixteen_nine);
}

bool Use60Fps() {
    return switch_on(sixty_fps);
}

// The scale, the renderer and the controller layout come with the window and the input.
void ApplySwitches(const qor::Settings& settings) {
    sixteen_nine = settings.aspect_ratio == 0 ? 1 : 0;
    sixty_fps = settings.framerate == 1 ? 1 : 0;
}

// No window shows the picture yet: the flag is kept for it, and nothing can close it.
void SetWidescreenActive(bool active) {
    widescreen_active = active;
}

bool WindowClosed() {
    return false;
}

// The game window and its overlay are not available in this build yet, so there is nothing to open.
void RequestOverlay() {}

// Nothing to present yet.
void Present() {}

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
    bound_texture = {};
}

} // namespace testing

} // namespace gs
