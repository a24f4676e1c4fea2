#include "native/gs/gs.h"

#include "common/error.h"

namespace gs {

namespace {
InterruptCallback interrupt_callback = nullptr;
} // namespace

void SetInterruptCallback(InterruptCallback callback) {
    interrupt_callback = callback;
}

// Nothing of the GS exists yet: no memory to clear, no thread or window to end.
void Reset() {}

double FillTest(int, bool, bool) {
    qor::fail("the GS fill test is not available in this build yet");
}

void Shutdown() {}

} // namespace gs
