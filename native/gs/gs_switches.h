// The GS's switches, taken from the runtime's switch table on first use.
#pragma once

#include <cstdint>
#include <string>

namespace gs {

struct Switches {
    bool readback_log = false;     // QOR_READBACK_LOG: a line per read-back in .cache/native/gs_readback.txt
    bool no_texture_cache = false; // QOR_NOTEXCACHE: every texture lookup decodes again
    bool no_gs = false;            // QOR_NOGS: no sprite and no triangle is drawn
    bool keep_depth_fog = false;   // QOR_KEEP_DEPTH_FOG: the two skipped sprite kinds are drawn
    int force_fbp = -1;            // QOR_FORCE_FBP: the page the software read-out shows; -1 unset
    int gpu = -1;                  // QOR_GPU: 0 or 1 by its first character; -1 leaves it to the setting
    int gpu_scale = 0;             // QOR_GPU_SCALE: the GPU renderer's scale; 0 unset
    bool gdi = false;              // QOR_GDI: the window shows frames without the presenter
    bool threads_set = false;      // QOR_GS_THREADS: the worker counts' setting, as its text
    std::string threads = {};
    bool async = true;              // QOR_GS_ASYNC: false when its first character is '0'
    std::uint64_t present_shot = 0; // QOR_PRESENT_SHOT: the present whose picture is dumped; 0 none
};

const Switches& switches();

namespace testing {
// Sets the switches as if read from the environment.
void set_switches(const Switches& values);
// Reads them again from the runtime's switch table.
void read_switches_again();
} // namespace testing

} // namespace gs
