#include "native/gs/gs.h"

#include "common/error.h"

namespace gs {

namespace {
InterruptCallback interrupt_callback = nullptr;
Stats snapshot;
} // namespace

void SetInterruptCallback(InterruptCallback callback) {
    interrupt_callback = callback;
}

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

} // namespace gs
