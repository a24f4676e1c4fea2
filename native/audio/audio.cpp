#include "native/audio/audio.h"

namespace audio {

bool init() {
    return false;
}

const char* error_text() {
    return "sound output is not available in this build yet";
}

bool is_ready() {
    return false;
}

void shutdown() {}

} // namespace audio
