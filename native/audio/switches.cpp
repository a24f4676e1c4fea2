#include "native/audio/switches.h"

#include <cstdlib>
#include <cstring>

namespace audio {

namespace {

Switches from_environment() {
    Switches s;
    const char* silent = std::getenv("QOR_AUDIO_SILENT");
    s.silent = silent && silent[0] != '\0' && silent[0] != '0';
    if (const char* only = std::getenv("QOR_AUDIO_ONLY")) {
        if (std::strcmp(only, "streams") == 0)
            s.only = AudioOnly::streams;
        else if (std::strcmp(only, "voices") == 0)
            s.only = AudioOnly::voices;
    }
    s.dump_audio = std::getenv("QOR_AUDIO_DUMP") != nullptr;
    s.dump_sound_ram = std::getenv("QOR_SPU_DUMP") != nullptr;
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
