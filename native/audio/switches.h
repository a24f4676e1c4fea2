// The sound unit's environment switches, read once per process.
#pragma once

namespace audio {

// What the mixer adds: both kinds of source, or one of them alone.
enum class AudioOnly { both, streams, voices };

struct Switches {
    bool silent = false;              // QOR_AUDIO_SILENT: output gain 0, everything else goes on
    AudioOnly only = AudioOnly::both; // QOR_AUDIO_ONLY: "streams" or "voices"
    bool dump_audio = false;          // QOR_AUDIO_DUMP: the mix into .cache/native/audio.raw
    bool dump_sound_ram = false;      // QOR_SPU_DUMP: sound RAM into .cache/native/spu.bin after each upload
};

// The switches, taken from the runtime's switch table at the first call.
const Switches& switches();

namespace testing {
// Replaces the switches; only while the unit's threads are not running.
void set_switches(const Switches& s);
} // namespace testing

} // namespace audio
