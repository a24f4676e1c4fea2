#include "native/hw/vif1.h"

#include "native/base/log.h"

namespace qor {

// No VIF1 stream is decoded yet: a transfer's data is dropped, nothing waits and the MARK stays 0.
Vif1Stats vif1_stats;
std::uint32_t vif1_mark = 0;

std::size_t vif1_pending_bytes() {
    return 0;
}

void vif1_process(std::span<const std::uint8_t>) {}

void vu1_run(std::uint32_t) {
    log_once("vu1_run", "vu1: running VU1 microprograms is not available in this build yet");
}

} // namespace qor
