// The graphics synthesizer's front doors, as the runtime core calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qor {
struct Settings;
}

namespace gs {

struct Stats;

using InterruptCallback = void (*)();

// The front doors: everything the runtime core writes to or reads from the GS.
// A general-register write (GIF packets, A+D).
void WriteRegister(std::uint32_t number, std::uint64_t value);
// The packed ST+Q write of GIF PACKED mode: the three float bit patterns.
void WriteStq(std::uint32_t s_bits, std::uint32_t t_bits, std::uint32_t q_bits);
// Image data of the running host-to-local transfer (a quadword from GIF IMAGE mode, 8 bytes from HWREG).
void WriteImageData(const std::uint8_t* bytes, std::size_t length);
// A privileged register read at an EE address; field is the refresh count & 1.
std::uint64_t ReadPrivileged(std::uint32_t address, std::uint32_t field);
// A privileged register write of 4 or 8 bytes at an EE address.
void WritePrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size);
// Takes up to size bytes of local-to-host data into destination, zero-filling the rest; returns the
// bytes taken.
std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size);

// What tests put behind the front doors to see and steer the calls in place of the GS.
struct FrontDoors {
    virtual ~FrontDoors() = default;
    virtual void WriteRegister(std::uint32_t number, std::uint64_t value) = 0;
    virtual void WriteStq(std::uint32_t s_bits, std::uint32_t t_bits, std::uint32_t q_bits) = 0;
    virtual void WriteImageData(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual std::uint64_t ReadPrivileged(std::uint32_t address, std::uint32_t field) = 0;
    virtual void WritePrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size) = 0;
    virtual std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size) = 0;
    // The game window's calls of host input, answered as with no window unless a test steers them.
    virtual bool WindowFocused() { return false; }
    virtual void PostPadEdges(std::uint16_t) {}
    virtual bool OverlayVisible() { return false; }
    // The diagnostics' calls (dumps, the primitive log, counters, the movie), answered as by a GS that has
    // shown nothing yet unless a test steers them.
    virtual bool DumpFrameBmp(const std::string&) { return false; }
    virtual void RequestPresentDump(const std::string&) {}
    virtual void SetPrimLog(bool) {}
    virtual bool DumpMemoryBmp(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                               const std::string&) {
        return false;
    }
    virtual std::string PrimLogText() { return {}; }
    virtual const Stats* GetStats();
    virtual std::string PageStatsText() { return {}; }
    virtual void SetMovie(std::int32_t) {}
};

// The GS unit's counters; in a snapshot, times are in host::perf_counter ticks.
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

// The GS calls it on SIGNAL and FINISH events that IMR does not mask.
void SetInterruptCallback(InterruptCallback callback);
// Clears the GS local memory (registers keep their values).
void Reset();
// Draws frames of the fill test and returns million pixels per second.
double FillTest(int frames, bool bilinear, bool blend);
// A snapshot of the counters, valid until the next call.
const Stats* GetStats();
// Writes the frame shown last as a BMP file; false when there is none or the file cannot be written.
bool DumpFrameBmp(const std::string& path);
// Writes width x height pixels of a buffer (base page, width in 64-pixel units, format) as a BMP file;
// false when local memory does not exist yet or the file cannot be written.
bool DumpMemoryBmp(std::uint32_t page, std::uint32_t buffer_width, std::uint32_t width, std::uint32_t height,
                   std::uint32_t psm, const std::string& path);
// The four pages drawn into most since the last call (their counts start again) and the display
// registers.
std::string PageStatsText();
// The window writes the next presented picture to the path.
void RequestPresentDump(const std::string& path);
// Switches the primitive log: a line per software primitive drawn and per vertex without drawing kick.
void SetPrimLog(bool on);
std::string PrimLogText();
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
// Why the game window could not be opened; empty while it could (or has not tried yet).
std::string WindowFailure();
// The window exists and has the keyboard focus.
bool WindowFocused();
// Number of the full-screen movie playing (0 none).
void SetMovie(std::int32_t number);
// Opens the settings overlay (the game's own settings page asks for it).
void RequestOverlay();
// Whether the settings overlay is open; the game then gets no pad input.
bool OverlayVisible();
// The controller's buttons this refresh; newly pressed ones steer the overlay.
void PostPadEdges(std::uint16_t buttons);
// How the settings' controller layout reaches the input code, installed by the runtime at start.
using ControllerLayoutCallback = void (*)(std::int32_t layout);
void SetControllerLayoutCallback(ControllerLayoutCallback callback);
// The vertical-blank event of the refresh, once per refresh before Present.
void SignalVsync();
// Shows the picture of this refresh.
void Present();

namespace testing {
// Puts doors in front of the GS (null: the GS itself again).
void install_front_doors(FrontDoors* doors);
// The whole GS as at process start: registers, memory, page tables, counters, history, transfers, CLUT.
void reset_gs();
} // namespace testing

} // namespace gs
