// The GS's switches, taken from the runtime's switch table on first use.
#pragma once

namespace gs {

struct Switches {
    bool readback_log = false;     // QOR_READBACK_LOG: a line per read-back in .cache/native/gs_readback.txt
    bool no_texture_cache = false; // QOR_NOTEXCACHE: every texture lookup decodes again
};

const Switches& switches();

namespace testing {
// Sets the switches as if read from the environment.
void set_switches(const Switches& values);
} // namespace testing

} // namespace gs
