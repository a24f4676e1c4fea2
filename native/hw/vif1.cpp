#include "native/hw/vif1.h"

#include "native/base/log.h"

namespace qor {

Vif1Stats vif1_stats;

// No VIF1 stream is decoded yet, so nothing waits.
std::size_t vif1_pending_bytes() {
    return 0;
}

void vu1_run(std::uint32_t) {
    log_once("vu1_run", "vu1: running VU1 microprograms is not available in this build yet");
}

} // namespace qor
