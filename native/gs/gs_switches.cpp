#include "native/gs/gs_switches.h"

#include <cstdlib>

namespace gs {

namespace {

Switches read_switches() {
    Switches s;
    s.readback_log = std::getenv("QOR_READBACK_LOG") != nullptr;
    s.no_texture_cache = std::getenv("QOR_NOTEXCACHE") != nullptr;
    return s;
}

Switches& current() {
    static Switches values = read_switches();
    return values;
}

} // namespace

const Switches& switches() {
    return current();
}

namespace testing {

void set_switches(const Switches& values) {
    current() = values;
}

} // namespace testing

} // namespace gs
