/*
 * Builds the switches from the runtime's table into one static object, which the readers and the
 * tests' replacement share.
 */
#include "native/audio/switches.h"

#include "native/base/switches.h"

namespace audio {

namespace {

Switches from_environment() {
    using qor::Switch;
    Switches s;
    s.silent = qor::switch_value(Switch::audio_silent).count != 0;
    const std::uint64_t only = qor::switch_value(Switch::audio_only).count;
    // Counts other than 1 and 2, so also 0, select both.
    s.only = only == 1 ? AudioOnly::streams : only == 2 ? AudioOnly::voices : AudioOnly::both;
    s.dump_audio = qor::switch_set(Switch::audio_dump);
    s.dump_sound_ram = qor::switch_set(Switch::spu_dump);
    return s;
}

Switches& stored() {
    static Switches s = from_environment();
    return s;
}

} // namespace

const Switches& switches() {
    return stored();
}

void testing::set_switches(const Switches& s) {
    stored() = s;
}

} // namespace audio
