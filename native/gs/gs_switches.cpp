#include "native/gs/gs_switches.h"

#include "native/base/switches.h"

namespace gs {

namespace {

Switches read_switches() {
    Switches s;
    s.readback_log = qor::switch_set(qor::Switch::readback_log);
    s.no_texture_cache = qor::switch_set(qor::Switch::no_texture_cache);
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
