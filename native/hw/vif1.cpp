#include "native/hw/vif1.h"

namespace qor {

Vif1Stats vif1_stats;

// No VIF1 stream is decoded yet, so nothing waits.
std::size_t vif1_pending_bytes() {
    return 0;
}

} // namespace qor
