#include "native/hw/gif.h"

namespace qor {

// No GIF packet is parsed yet: the counts stay 0 and the packets' data is dropped.
GifStats gif_stats;
GsRegisterWrites gs_register_writes;

void gif_process(std::uint32_t, const std::uint8_t*, std::size_t) {}

} // namespace qor
