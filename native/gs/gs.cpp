#include "native/gs/gs.h"

#include "common/error.h"
#include "frontkit/settings.h"

#include <atomic>
#include <cstring>

namespace gs {

namespace {
InterruptCallback interrupt_callback = nullptr;
testing::FrontDoors* stand_in = nullptr;
Stats snapshot;
// -1 until set.
std::atomic<int> sixteen_nine{-1};
std::atomic<int> sixty_fps{-1};
std::atomic<bool> widescreen_active{false};

bool switch_on(std::atomic<int>& value) {
    if (value.load() < 0)
        ApplySwitches(qor::load_settings());
    return value.load() == 1;
}
} // namespace

void SetInterruptCallback(InterruptCallback callback) {
    interrupt_callback = callback;
}

// No GS register, local memory or transfer exists yet: writes change nothing, privileged registers read
// 0 and a read-back has no data.
void WriteRegister(std::uint32_t reg, std::uint64_t value) {
    if (stand_in)
        stand_in->WriteRegister(reg, value);
}

void WriteImageData(const std::uint8_t* bytes, std::size_t length) {
    if (stand_in)
        stand_in->WriteImageData(bytes, length);
}

std::uint64_t ReadPrivileged(std::uint32_t address, std::uint32_t field) {
    return stand_in ? stand_in->ReadPrivileged(address, field) : 0;
}

void WritePrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size) {
    if (stand_in)
        stand_in->WritePrivileged(address, value, size);
}

std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size) {
    if (stand_in)
        return stand_in->TakeReadBack(destination, size);
    if (size != 0)
        std::memset(destination, 0, size);
    return 0;
}

namespace testing {
void UseFrontDoors(FrontDoors* doors) {
    stand_in = doors;
}
} // namespace testing

// Nothing of the GS exists yet: no memory to clear, no thread or window to end, nothing drawn, shown or
// waited for.
void Reset() {}

double FillTest(int, bool, bool) {
    qor::fail("the GS fill test is not available in this build yet");
}

const Stats* GetStats() {
    return &snapshot;
}

bool DumpFrameBmp(const std::string&) {
    return false;
}

std::string WaitLogText() {
    return "GS waits: the GS is not available in this build yet";
}

std::string EventLogText() {
    return {};
}

void Shutdown() {}

bool Use16x9() {
    return switch_on(sixteen_nine);
}

bool Use60Fps() {
    return switch_on(sixty_fps);
}

// The scale, the renderer and the controller layout come with the window and the input.
void ApplySwitches(const qor::Settings& settings) {
    sixteen_nine = settings.aspect_ratio == 0 ? 1 : 0;
    sixty_fps = settings.framerate == 1 ? 1 : 0;
}

// No window shows the picture yet: the flag is kept for it, and nothing can close it.
void SetWidescreenActive(bool active) {
    widescreen_active = active;
}

bool WindowClosed() {
    return false;
}

// No GS registers and nothing to present yet.
void SignalVsync() {}

void Present() {}

} // namespace gs
