// The graphics synthesizer's front doors, as the runtime core calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qor {
struct Settings;
}

namespace gs {

using InterruptCallback = void (*)();

// The GS unit's counters; times in host clock ticks.
struct Stats {
    std::uint64_t triangles = 0;
    std::uint64_t sprites = 0;
    std::uint64_t lines = 0;
    std::uint64_t points = 0;
    std::uint64_t pixels = 0;
    std::uint64_t textured_pixels = 0;
    std::uint64_t transfers = 0;
    std::uint64_t transfer_bytes = 0;
    std::uint64_t frames_shown = 0;
    std::uint64_t unsupported = 0;
    std::uint64_t setup_time = 0;
    std::uint64_t texture_time = 0;
    std::uint64_t texture_decodes = 0;
    std::uint64_t present_time = 0;
    std::uint64_t transfer_time = 0;
    std::uint64_t wait_time = 0;
    std::uint64_t wait_time_by_kind[5] = {};
    std::uint64_t long_waits_by_kind[5] = {};
    std::uint64_t shaded_pixels = 0;
    std::uint64_t direct_copies = 0;
    std::uint64_t skipped_psmt8h_sprites = 0;
    std::uint64_t dispfb1_changes = 0;
    std::uint64_t textures_with_changed_pages = 0;
    std::uint64_t unchanged_textures = 0;
};
static_assert(sizeof(Stats) == 32 * sizeof(std::uint64_t));

// The GS calls it on SIGNAL and FINISH events.
void SetInterruptCallback(InterruptCallback callback);

// General-register writes of GIF packets and A+D data.
void WriteRegister(std::uint32_t reg, std::uint64_t value);
// Image data of the running host-to-local transfer: a quadword of a GIF IMAGE packet or 8 HWREG bytes.
void WriteImageData(const std::uint8_t* bytes, std::size_t length);
// The privileged registers at 0x12000000-0x120010FF as the EE reads them; field is the refresh count's
// parity, which CSR shows.
std::uint64_t ReadPrivileged(std::uint32_t address, std::uint32_t field);
// A store of 4 or 8 bytes to a privileged register.
void WritePrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size);
// Copies up to size bytes of the pending local-to-host data to the destination, zero-fills the rest of
// it and returns the bytes taken.
std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size);
// Clears the GS local memory.
void Reset();
// Draws frames of the fill test and returns million pixels per second.
double FillTest(int frames, bool bilinear, bool blend);
// A snapshot of the counters, valid until the next call.
const Stats* GetStats();
// Writes the frame shown last as a BMP file; false when there is none or the file cannot be written.
bool DumpFrameBmp(const std::string& path);
// The log of long waits for drawing jobs.
std::string WaitLogText();
// The last GS event register accesses, one line each.
std::string EventLogText();
// Ends the GS threads and the game window.
void Shutdown();

// Run-time switches read by the refresh tick. Until they are set, the first question loads the
// settings and applies them.
bool Use16x9();
bool Use60Fps();
// Sets the run-time switches from the settings.
void ApplySwitches(const qor::Settings& settings);
// Whether the widescreen game patches run; decided once by the refresh tick.
void SetWidescreenActive(bool active);
// The game window was closed by the user.
bool WindowClosed();
// The vertical-blank event of the refresh, once per refresh before Present.
void SignalVsync();
// Shows the picture of this refresh.
void Present();

namespace testing {
// A GS that tests stand behind the front doors: while one is installed, the front doors above go to
// it instead of the GS.
class FrontDoors {
public:
    virtual ~FrontDoors() = default;
    virtual void WriteRegister(std::uint32_t reg, std::uint64_t value) = 0;
    virtual void WriteImageData(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual std::uint64_t ReadPrivileged(std::uint32_t address, std::uint32_t field) = 0;
    virtual void WritePrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size) = 0;
    virtual std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size) = 0;
};
// Installs the stand-in; null gives the front doors back to the GS.
void UseFrontDoors(FrontDoors* stand_in);
} // namespace testing

} // namespace gs
